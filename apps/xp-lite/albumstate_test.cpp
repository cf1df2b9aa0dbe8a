#include "albumstate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform.h"
#include "catalogue.h"
#include "testkit.h"

namespace {

using Files = std::map<std::string, std::string>;

// An album as a run leaves it: the page, the index, the catalogue, group
// pages (its pictures lie in thumbs, which no switch moves).
Files albumOf(const std::string& tag, bool groups) {
  Files f = {{"recollect.html", "page " + tag}, {"index.json", "index " + tag}, {kCatalogueName, "catalogue " + tag}};
  if (groups) {
    f["groups/g1.html"] = "group " + tag;
    f[std::string("groups/") + kGroupsMarkName] = "orlavo-groups 1\ng1.html\nend\n";
  }
  return f;
}

// Stages album into a new stage of outDir.
void stageAlbum(AlbumStage& stage, const std::string& outDir, const Files& album) {
  ASSERT_TRUE(stage.open(outDir, true).isOk());
  for (const auto& f : album) {
    if (f.first.find(kGroupsMarkName) == std::string::npos) {
      ASSERT_TRUE(stage.addFile(f.first, f.second).isOk());
    }
  }
}

void writeAll(const TempFolder& t, const std::string& dir, const Files& files) {
  for (const auto& f : files) t.write(dir + "/" + f.first, f.second);
}

platform::FaultPlan plan(platform::FaultPlan::Mode mode, int64_t at, const char* kind = "") {
  platform::FaultPlan p;
  p.mode = mode;
  p.at = at;
  p.kind = kind;
  return p;
}

TEST(AlbumState, TheSwitchReplacesTheAlbumWholeAndLeavesNothingBehind) {
  struct Case {
    const char* name;
    bool oldGroups, newGroups;
  };
  for (const Case c : {Case{"no groups", false, false}, Case{"groups come", false, true},
                       Case{"groups stay", true, true}, Case{"groups go", true, false}}) {
    SCOPED_TRACE(c.name);
    TempFolder t;
    const std::string out = t.mkdir("out");
    writeAll(t, "out", albumOf("old", c.oldGroups));
    t.write("out/notes.txt", "the user's");
    AlbumStage stage;
    stageAlbum(stage, out, albumOf("new", c.newGroups));
    // Only the album's own names: nothing lands outside the stage.
    const std::vector<std::string> others = {"../x.html", "groups/../x.html", "groups/a/b.html", "notes.txt",
                                             "groups/", "groups/Year-2015.html",
                                             "groups/" + std::string(kGroupsMarkName)};
    for (const std::string& rel : others) {
      EXPECT_TRUE(stage.addFile(rel, "x").failed()) << rel;
    }
    ASSERT_TRUE(stage.commit().isOk());
    Files want = albumOf("new", c.newGroups);
    want["notes.txt"] = "the user's";
    EXPECT_EQ(contentsUnder(out), want);
    EXPECT_EQ(exists(t.at("out/groups")), c.newGroups);
  }
}

// The page and the index, which name the album, reach the disk before the
// switch record, once each; the group pages, hundreds in a large album, are
// not flushed one by one (the next run writes them all again).
TEST(AlbumState, ThePageAndIndexAreFlushedBeforeTheRecordTheGroupPagesNever) {
  TempFolder t;
  std::map<std::string, int> flushes;
  int flushesBeforeRecord = -1;
  platform::setFileOpObserver([&](platform::FileOp op, const std::string& path) {
    if (op == platform::FileOp::Create && path.find(kSwitchRecordName) != std::string::npos &&
        flushesBeforeRecord < 0) {
      flushesBeforeRecord = flushes["recollect.html"] + flushes["index.json"];
    }
    if (op != platform::FileOp::Flush) return;
    for (const char* name : {"recollect.html", "index.json", "g1.html"}) {
      if (path.find(name) != std::string::npos) ++flushes[name];
    }
  });
  AlbumStage stage;
  stageAlbum(stage, t.mkdir("out"), albumOf("a", true));
  const bool committed = stage.commit().isOk();
  platform::setFileOpObserver(nullptr);
  ASSERT_TRUE(committed);
  EXPECT_EQ(flushes["recollect.html"], 1);
  EXPECT_EQ(flushes["index.json"], 1);
  EXPECT_EQ(flushes["g1.html"], 0);
  EXPECT_EQ(flushesBeforeRecord, 2);
  EXPECT_EQ(contentOf(t.at("out/groups/g1.html")), "group a");
  EXPECT_EQ(contentOf(t.at("out/index.json")), "index a");
}

// A cut at every rename of the changeover (and at the record's own), then
// the next start: the old album or the new one, never a mix; the record's
// renames are finished by the start.
TEST(AlbumState, ACutAtAnyStepOfTheSwitchIsFinishedOrUndoneByTheNextStart) {
  const Files before = albumOf("old", true), after = albumOf("new", false);
  for (const char* kind : {"rename", "remove", "create", "flush"}) {
    for (int64_t at = 1;; ++at) {
      SCOPED_TRACE(std::string(kind) + " " + std::to_string(at));
      TempFolder t;
      const std::string out = t.mkdir("out");
      writeAll(t, "out", before);
      AlbumStage stage;
      stageAlbum(stage, out, after);
      platform::setFaultPlan(plan(platform::FaultPlan::Cut, at, kind));
      int64_t seen = 0;
      platform::setFileOpObserver([&](platform::FileOp op, const std::string&) {
        if (platform::fileOpName(op) == std::string(kind)) ++seen;
      });
      const std::string record = platform::joinPath(stage.dir(), kSwitchRecordName);
      const bool committed = stage.commit().isOk();
      platform::setFileOpObserver(nullptr);
      platform::setFaultPlan({});
      const bool switching = exists(record);
      // What the cut left shows no page beside the other album's catalogue,
      // which tells the next run the pictures it names.
      const std::string page = contentOf(platform::joinPath(out, "recollect.html"));
      if (!page.empty()) {
        const std::string tag = page.substr(page.find(' '));
        EXPECT_EQ(contentOf(platform::joinPath(out, kCatalogueName)), "catalogue" + tag);
      }
      ASSERT_TRUE(recoverAlbumFolder(out).isOk());
      // A stage a cut left is the next run's to take thumbnails from.
      Files now;
      for (const auto& f : contentsUnder(out)) {
        if (f.first.rfind(kStagePrefix, 0) != 0) now.insert(f);
      }
      if (switching || committed) {
        EXPECT_EQ(now, after);
        EXPECT_TRUE(earlierStages(out).empty());
      } else {
        EXPECT_EQ(now, before);
      }
      if (seen < at) break;  // no cut came: every step was tried
    }
  }
}

// The files of the album itself, without what runs leave beside it.
Files albumPart(const Files& files) {
  Files out;
  for (const auto& f : files) {
    if (f.first.rfind("Orlavo", 0) != 0) out.insert(f);
  }
  return out;
}

TEST(AlbumState, ASwitchThatFailsLeavesTheOldAlbumWholeAndTheThumbnailsForTheNextRun) {
  const Files before = albumOf("old", false), after = albumOf("new", true);
  // What the next run takes: the stage's thumbnails and journal.
  Files left = before;
  for (const auto& f : after) {
    if (f.first.rfind("thumbs/", 0) == 0) left[std::string(kStagePrefix) + "1/" + f.first] = f.second;
  }
  left[std::string(kStagePrefix) + "1/" + kJournalName] = "";
  left[std::string(kStagePrefix) + "1/" + kFolderMarkName] = "orlavo-folder 1\n";
  for (int64_t at = 1;; ++at) {
    SCOPED_TRACE(at);
    TempFolder t;
    const std::string out = t.mkdir("out");
    writeAll(t, "out", before);
    AlbumStage stage;
    stageAlbum(stage, out, after);
    platform::setFaultPlan(plan(platform::FaultPlan::Hold, at, "rename"));
    std::string entry;
    Status st = stage.commit(&entry);
    platform::setFaultPlan({});
    if (st.isOk()) {
      EXPECT_EQ(at, 10);  // the groups mark's, the record's and the seven of the switch
      break;
    }
    EXPECT_NE(st.text().find("injected fault"), std::string::npos);
    EXPECT_EQ(contentsUnder(out), left);
  }
}

// A rename of the switch fails, and so does the first step back: the renames
// done are still a beginning of the recorded ones, and the next start
// finishes them. Renames 1 and 2 are the groups mark's and the record's own,
// 3 the first of the switch.
TEST(AlbumState, AFailureOnTheWayBackIsFinishedByTheNextStart) {
  const Files before = albumOf("old", false), after = albumOf("new", true);
  for (int64_t at = 3; at <= 9; ++at) {
    SCOPED_TRACE(at);
    TempFolder t;
    const std::string out = t.mkdir("out");
    writeAll(t, "out", before);
    AlbumStage stage;
    stageAlbum(stage, out, after);
    platform::FaultPlan p = plan(platform::FaultPlan::Hold, at, "rename");
    p.thenAt = at + 1;
    platform::setFaultPlan(p);
    EXPECT_TRUE(stage.commit().failed());
    platform::setFaultPlan({});
    ASSERT_TRUE(recoverAlbumFolder(out).isOk());
    // With nothing done yet there is no way back to fail.
    EXPECT_EQ(albumPart(contentsUnder(out)), at == 3 ? before : after);
  }
}

// A folder of the user's named groups (no mark: not this program's), or a
// file of that name, where the album's group pages would go.
TEST(AlbumState, FilesAndFoldersOfTheUsersUnderAlbumNamesStop) {
  for (const char* rel : {"groups/mine.txt", "groups"}) {
    SCOPED_TRACE(rel);
    TempFolder t;
    const std::string out = t.mkdir("out");
    writeAll(t, "out", albumOf("old", false));
    t.write(std::string("out/") + rel, "the user's");
    AlbumStage stage;
    stageAlbum(stage, out, albumOf("new", true));
    std::string entry;
    EXPECT_TRUE(stage.commit(&entry).failed());
    EXPECT_EQ(entry, "groups");
    Files want = albumOf("old", false);
    want[rel] = "the user's";
    EXPECT_EQ(albumPart(contentsUnder(out)), want);
  }
}

// Inside the album's own folders, an entry of the user's of another kind
// under a name the new album takes (a folder where a group page goes)
// could move neither into the new folder nor over the new entry: it would
// stay in the parked album for good. The switch stops before it starts,
// naming it; one under a name the new album does not take moves along, and
// nothing in thumbs, which no switch moves, stops it.
TEST(AlbumState, AnEntryOfTheUsersWhereANewAlbumEntryGoesStopsTheSwitch) {
  struct Case {
    const char* mine;  // the user's, below the output folder
    const char* entry;
    Files drop;  // of the old album, to make room for it
    bool stops;
  } cases[] = {
      {"groups/g1.html/x.txt", "groups", {{"groups/g1.html", ""}}, true},
      {"thumbs/t3fa9c01b2d4e.jpg/x.txt", "", {}, false},
      {"thumbs/1", "", {}, false},
      {"groups/g2.html/x.txt", "", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mine);
    TempFolder t;
    const std::string out = t.mkdir("out");
    Files old = albumOf("old", true);
    for (const auto& d : c.drop) old.erase(d.first);
    writeAll(t, "out", old);
    t.write(std::string("out/") + c.mine, "the user's");
    Files album = albumOf("new", true);
    AlbumStage stage;
    stageAlbum(stage, out, album);
    std::string entry;
    Status st = stage.commit(&entry);
    Files want = c.stops ? old : album;
    want[c.mine] = "the user's";
    EXPECT_EQ(albumPart(contentsUnder(out)), want);
    if (!c.stops) {
      EXPECT_TRUE(st.isOk()) << st.text();
      EXPECT_EQ(contentsUnder(out).size(), want.size());  // nothing left parked
      continue;
    }
    EXPECT_TRUE(st.failed());
    EXPECT_EQ(entry, c.entry);
    std::string where = c.mine;
    if (where.size() > 6 && where.compare(where.size() - 6, 6, "/x.txt") == 0) where.resize(where.size() - 6);
    EXPECT_EQ(st.text(), t.at("out/" + where) + ": 不是本程序生成的文件夹");
    // The next run takes the pictures its journal lists, as after any failed switch.
    EXPECT_EQ(earlierStages(out).size(), 1u);
  }
}

TEST(AlbumState, TheStartRemovesLeftoversButKeepsStagesAndTheUsersFiles) {
  TempFolder t;
  const std::string out = t.mkdir("out");
  writeAll(t, "out", albumOf("now", true));
  // A parked album a cut left, with files of the user's in its folders.
  const std::string parked = std::string(kParkedPrefix) + "4";
  writeAll(t, "out/" + parked, albumOf("parked", true));
  for (const std::string& ours : {parked, std::string(kStagePrefix) + "1", std::string(kStagePrefix) + "2"}) {
    t.write("out/" + ours + "/" + kFolderMarkName, "");
  }
  t.write("out/" + parked + "/thumbs/note.txt", "the user's");
  t.write("out/" + parked + "/groups/sub/x.txt", "the user's too");
  t.write("out/.recollect.html.orlavo-tmp-12-3", "half a page");
  // A journal that lists a picture, of a run cut short, and one that lists none.
  ThumbEntry listed;
  listed.number = 0x3fa9c01b2d4e;
  listed.width = listed.height = 168;
  listed.bytes = 4000;
  listed.path = "a.jpg";
  const std::string journal = journalHead("rules") + entryLine(listed) + "cut sh";
  t.write("out/" + std::string(kStagePrefix) + "2/journal", journal);
  t.write("out/" + std::string(kStagePrefix) + "1/journal", journalHead("rules") + "cut sh");
  t.write("out/" + std::string(kStagePrefix) + "x/kept.txt", "not a stage");
  // Folders a cut left empty right after making them, before their marks.
  const std::string emptyStage = t.mkdir("out/" + std::string(kStagePrefix) + "7");
  const std::string emptyParked = t.mkdir("out/" + std::string(kParkedPrefix) + "8");
  // A record another program might have left is followed only for its names.
  t.write("out/" + std::string(kStagePrefix) + "2/" + kSwitchRecordName,
          "orlavo-switch 2\nstage ../elsewhere\nparked x\nend\n");
  ASSERT_TRUE(recoverAlbumFolder(out).isOk());
  Files want = albumOf("now", true);
  want["thumbs/note.txt"] = "the user's";
  want["groups/sub/x.txt"] = "the user's too";
  want[std::string(kStagePrefix) + "2/journal"] = journal;
  want[std::string(kStagePrefix) + "2/" + kFolderMarkName] = "";
  want[std::string(kStagePrefix) + "2/" + kSwitchRecordName] = "orlavo-switch 2\nstage ../elsewhere\nparked x\nend\n";
  want[std::string(kStagePrefix) + "x/kept.txt"] = "not a stage";
  EXPECT_EQ(contentsUnder(out), want);
  EXPECT_FALSE(exists(emptyStage));
  EXPECT_FALSE(exists(emptyParked));
  EXPECT_EQ(earlierStages(out), std::vector<std::string>{t.at("out/" + std::string(kStagePrefix) + "2")});

  // The next stage takes a number of its own; the journal keeps whole lines only.
  AlbumStage stage;
  ASSERT_TRUE(stage.open(out, false).isOk());
  EXPECT_EQ(platform::baseName(stage.dir()), std::string(kStagePrefix) + "3");
  ASSERT_TRUE(stage.journal("one\ntwo\n").isOk());
  ASSERT_TRUE(stage.journal("thr").isOk());
  EXPECT_EQ(journalLines(stage.dir()), (std::vector<std::string>{"one", "two"}));
  stage.removeEarlierStages();
  EXPECT_FALSE(exists(t.at("out/" + std::string(kStagePrefix) + "2")));
  stage.abandon();
  EXPECT_FALSE(exists(t.at("out/" + std::string(kStagePrefix) + "3")));
}

// Names like the program's that it did not give, or things it did not make:
// every start and switch leaves them as they are.
TEST(AlbumState, OnlyWhatTheProgramMadeIsRemoved) {
  const std::string stage1 = std::string(kStagePrefix) + "1", stage9 = std::string(kStagePrefix) + "9";
  const std::vector<std::string> users = {
      stage9 + "/journal",                              // a folder of the user's under a stage's name
      stage1 + "/thumbs/thumb_0001.jpg",                // ... under the next stage's name
      std::string(kParkedPrefix) + "2/recollect.html",  // ... under a parked album's name
      std::string(kStagePrefix) + "03/kept.txt",        // a spelling the program never gives
      ".x.orlavo-tmp-1",                                // not the shape of the program's temporary files
      ".recollect.html.orlavo-tmp-1",
      "thumbs/.x.orlavo-tmp-1-2",
      "thumbs/thumb_7.jpg",                             // thumb_0007.jpg is the program's
      "thumbs/thumb_00007.jpg",
      "groups/year-1999.html",                          // a group page's shape, not a page written
  };
  TempFolder t;
  const std::string out = t.mkdir("out");
  writeAll(t, "out", albumOf("old", true));
  for (const std::string& u : users) t.write("out/" + u, "the user's " + u);
  ASSERT_TRUE(recoverAlbumFolder(out).isOk());
  AlbumStage stage;
  stageAlbum(stage, out, albumOf("new", true));
  EXPECT_EQ(platform::baseName(stage.dir()), std::string(kStagePrefix) + "2");
  ASSERT_TRUE(stage.commit().isOk());
  ASSERT_TRUE(recoverAlbumFolder(out).isOk());
  Files want = albumOf("new", true);
  for (const std::string& u : users) want[u] = "the user's " + u;
  EXPECT_EQ(contentsUnder(out), want);
}

// A switch cut short after the old thumbs were parked and before the new
// ones came in (rename 4: the record, the page, the old thumbs, the new thumbs).
struct CutSwitch {
  TempFolder t;
  std::string out, stageDir;
  CutSwitch() {
    out = t.mkdir("out");
    writeAll(t, "out", albumOf("old", false));
    AlbumStage stage;
    stageAlbum(stage, out, albumOf("new", false));
    stageDir = stage.dir();
    platform::setFaultPlan(plan(platform::FaultPlan::Cut, 4, "rename"));
    EXPECT_TRUE(stage.commit().failed());
    platform::setFaultPlan({});
    EXPECT_TRUE(exists(platform::joinPath(stageDir, kSwitchRecordName)));
    EXPECT_FALSE(exists(t.at(std::string("out/") + kCatalogueName)));
  }
  std::string record() const { return platform::joinPath(stageDir, kSwitchRecordName); }
};

// What a start may find beside a switch cut short: each one still ends in one
// whole album, at this start and not only "some later" one.
TEST(AlbumState, AStartGetsToOneWholeAlbumWhateverItFinds) {
  struct Case {
    const char* name;
    std::function<void(CutSwitch&)> make;
    Files extra;  // besides the new album
  };
  const Case cases[] = {
      {"a thumbs folder made again (Explorer's Thumbs.db)",
       [](CutSwitch& c) { c.t.write("out/thumbs/Thumbs.db", "explorer's"); },
       {{"thumbs/Thumbs.db", "explorer's"}}},
      {"a record of an earlier version that is a folder",
       [](CutSwitch& c) { c.t.write("out/Orlavo.switch/x", "a folder"); },
       {{"Orlavo.switch/x", "a folder"}}},
      {"a 4-line record of an earlier version",
       [](CutSwitch& c) {
         c.t.write("out/Orlavo.switch", "orlavo-switch 1\nstage Orlavo.stage-1\nparked Orlavo.old-1\nend\n");
       },
       {{"Orlavo.switch", "orlavo-switch 1\nstage Orlavo.stage-1\nparked Orlavo.old-1\nend\n"}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CutSwitch c;
    k.make(c);
    ASSERT_TRUE(recoverAlbumFolder(c.out).isOk());
    Files want = albumOf("new", false);
    want.insert(k.extra.begin(), k.extra.end());
    EXPECT_EQ(contentsUnder(c.out), want);
  }
}

// The pictures a new album no longer names go right after its switch, and
// the folders of thumbs they leave empty; a switch that fails removes none
// (the current album names them still).
TEST(AlbumState, ThePicturesNoPageNamesGoRightAfterTheSwitch) {
  for (const bool fails : {true, false}) {
    SCOPED_TRACE(fails ? "the switch fails" : "the switch is made");
    TempFolder t;
    const std::string out = t.mkdir("out");
    writeAll(t, "out", albumOf("old", false));
    const Files pictures = {{"thumbs/3/t3fa9c01b2d4e.jpg", "old"}, {"thumbs/3/v3fa9c01b2d4e.jpg", "old view"},
                            {"thumbs/5/t5fa9c01b2d4e.jpg", "stays"}, {"thumbs/5/notes.txt", "the user's"},
                            {"thumbs/7/t7fa9c01b2d4e.jpg", "old"}};
    writeAll(t, "out", pictures);
    AlbumStage stage;
    stageAlbum(stage, out, albumOf("new", false));
    stage.removeAfterSwitch({{"thumbs/3/t3fa9c01b2d4e.jpg", "thumbs/3/v3fa9c01b2d4e.jpg", "thumbs/7/t7fa9c01b2d4e.jpg"},
                             {"thumbs/3", "thumbs/5"}});
    if (fails) platform::setFaultPlan(plan(platform::FaultPlan::Hold, 3, "rename"));
    const Status st = stage.commit();
    platform::setFaultPlan({});
    ASSERT_EQ(st.failed(), fails);
    Files want = albumOf(fails ? "old" : "new", false);
    for (const auto& p : pictures) {
      if (fails || (p.second != "old" && p.second != "old view")) want.insert(p);
    }
    EXPECT_EQ(albumPart(contentsUnder(out)), want);
    EXPECT_EQ(exists(t.at("out/thumbs/3")), fails);
    EXPECT_TRUE(exists(t.at("out/thumbs/5")));
  }
}

// Records that are not whole records of this program are not followed, and
// do not stop a run: a folder, one too large to read, one cut before its end.
TEST(AlbumState, ARecordThatIsNotWholeIsNotFollowed) {
  struct Case {
    const char* name;
    std::function<void(CutSwitch&)> make;
  };
  const Case cases[] = {
      {"a folder", [](CutSwitch& c) { platform::removeAll(c.record()); c.t.mkdir(c.record().substr(c.t.path().size() + 1)); }},
      {"400 MB", [](CutSwitch& c) {
         std::FILE* f = std::fopen(c.record().c_str(), "r+b");
         ASSERT_TRUE(f != nullptr);
         EXPECT_EQ(std::fseek(f, (400l << 20) - 1, SEEK_SET), 0);
         EXPECT_EQ(std::fputc('x', f), 'x');
         std::fclose(f);
       }},
      {"cut before its end", [](CutSwitch& c) {
         std::string text = contentOf(c.record());
         ASSERT_TRUE(platform::writeFile(c.record(), text.substr(0, text.size() - 4)).isOk());
       }},
      {"a line after its end", [](CutSwitch& c) {
         ASSERT_TRUE(platform::writeFile(c.record(), contentOf(c.record()) + "move thumbs\n").isOk());
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CutSwitch c;
    k.make(c);
    ASSERT_TRUE(recoverAlbumFolder(c.out).isOk());
    // Not followed: the new catalogue never came in, and the stage, whose
    // journal lists no picture, went.
    EXPECT_NE(contentOf(platform::joinPath(c.out, kCatalogueName)), "catalogue new");
    EXPECT_FALSE(exists(c.stageDir));
    AlbumStage stage;
    stageAlbum(stage, c.out, albumOf("next", false));
    ASSERT_TRUE(stage.commit().isOk());
    ASSERT_TRUE(recoverAlbumFolder(c.out).isOk());
    EXPECT_EQ(albumPart(contentsUnder(c.out)), albumOf("next", false));
  }
}

// A start that cannot make a rename of the record fails, keeping the old
// catalogue (parked) and the new one (staged) and the record: the next
// start finishes the switch.
TEST(AlbumState, AStartWhoseRenameFailsKeepsBothAlbumsAndFails) {
  CutSwitch c;
  platform::setFaultPlan(plan(platform::FaultPlan::Hold, 1, "rename"));
  std::string held;
  EXPECT_TRUE(recoverAlbumFolder(c.out, &held).failed());
  platform::setFaultPlan({});
  EXPECT_EQ(held, kCatalogueName);
  Files files = contentsUnder(c.out);
  EXPECT_EQ(files[std::string(kParkedPrefix) + "1/" + kCatalogueName], "catalogue old");
  EXPECT_EQ(files[std::string(kStagePrefix) + "1/" + kCatalogueName], "catalogue new");
  EXPECT_TRUE(exists(c.record()));
  ASSERT_TRUE(recoverAlbumFolder(c.out).isOk());
  EXPECT_EQ(contentsUnder(c.out), albumOf("new", false));
}

// A rename another program refuses for a moment is tried again for a few
// seconds: released meanwhile, the switch goes on; held on, the switch
// fails, naming what is held, with the old album whole.
TEST(AlbumState, ARenameHeldForAMomentIsTriedAgain) {
  for (const int releasedAfter : {3, 0}) {
    SCOPED_TRACE(releasedAfter);
    TempFolder t;
    const std::string out = t.mkdir("out");
    writeAll(t, "out", albumOf("old", false));
    AlbumStage stage;
    stageAlbum(stage, out, albumOf("new", false));
    platform::FaultPlan p = plan(platform::FaultPlan::Hold, 1, "rename");
    p.pathPart = platform::joinPath(out, kCatalogueName);
    platform::setFaultPlan(p);
    double waited = 0;
    int waits = 0;
    platform::setWaitHook([&](double seconds) {
      waited += seconds;
      if (++waits == releasedAfter) platform::setFaultPlan({});
    });
    std::string entry;
    bool held = false;
    Status st = stage.commit(&entry, &held);
    platform::setWaitHook(nullptr);
    platform::setFaultPlan({});
    if (releasedAfter > 0) {
      EXPECT_TRUE(st.isOk()) << st.text();
      EXPECT_EQ(waits, releasedAfter);
      EXPECT_EQ(contentsUnder(out), albumOf("new", false));
    } else {
      EXPECT_TRUE(st.failed());
      EXPECT_TRUE(held);
      EXPECT_EQ(entry, kCatalogueName);
      EXPECT_GE(waited, 2.0);
      EXPECT_LE(waited, 10.0);
      EXPECT_EQ(albumPart(contentsUnder(out)), albumOf("old", false));
    }
  }
}

// A file of the user's in a parked album goes back only where the current
// album has none of that name: a newer one is never replaced by it.
TEST(AlbumState, AParkedFileOfTheUsersNeverReplacesANewerOne) {
  TempFolder t;
  const std::string out = t.mkdir("out");
  writeAll(t, "out", albumOf("now", false));
  t.write("out/thumbs/notes.txt", "newer");
  const std::string parked = std::string(kParkedPrefix) + "1";
  t.write("out/" + parked + "/" + kFolderMarkName, "");
  t.write("out/" + parked + "/thumbs/notes.txt", "older");
  t.write("out/" + parked + "/thumbs/more.txt", "only here");
  ASSERT_TRUE(recoverAlbumFolder(out).isOk());
  EXPECT_EQ(contentOf(t.at("out/thumbs/notes.txt")), "newer");
  EXPECT_EQ(contentOf(t.at("out/thumbs/more.txt")), "only here");
  EXPECT_EQ(contentOf(t.at("out/" + parked + "/thumbs/notes.txt")), "older");
}

// The page and the index are flushed before the record: a flush that fails
// ends the switch before anything moved, naming the file that failed.
TEST(AlbumState, AFlushThatFailsNamesItsFile) {
  for (const char* name : {"recollect.html", "index.json"}) {
    SCOPED_TRACE(name);
    TempFolder t;
    const std::string out = t.mkdir("out");
    writeAll(t, "out", albumOf("old", false));
    AlbumStage stage;
    stageAlbum(stage, out, albumOf("new", false));
    platform::FaultPlan p = plan(platform::FaultPlan::Fail, 1, "flush");
    p.pathPart = name;
    platform::setFaultPlan(p);
    std::string entry;
    Status st = stage.commit(&entry);
    platform::setFaultPlan({});
    EXPECT_TRUE(st.failed());
    EXPECT_EQ(entry, name);
    EXPECT_EQ(albumPart(contentsUnder(out)), albumOf("old", false));
  }
}

// The record goes once the switch is made, before the stage: a stage that
// cannot be removed (a file in it held open) keeps no record of renames
// already made.
TEST(AlbumState, ASwitchMadeLeavesNoRecordEvenWhenItsStageStays) {
  TempFolder t;
  const std::string out = t.mkdir("out");
  writeAll(t, "out", albumOf("old", false));
  AlbumStage stage;
  stageAlbum(stage, out, albumOf("new", false));
  const std::string stageDir = stage.dir();
  // The removal of the stage folder itself fails, whenever it comes.
  platform::setFileOpObserver([&](platform::FileOp op, const std::string& path) {
    if (op != platform::FileOp::Remove || path != stageDir) return;
    platform::FaultPlan p = plan(platform::FaultPlan::Fail, 1, "remove");
    p.pathPart = stageDir;
    platform::setFaultPlan(p);
  });
  Status st = stage.commit();
  platform::setFileOpObserver(nullptr);
  platform::setFaultPlan({});
  ASSERT_TRUE(st.isOk()) << st.text();
  ASSERT_TRUE(exists(stageDir));
  EXPECT_FALSE(exists(platform::joinPath(stageDir, kSwitchRecordName)));
  EXPECT_EQ(albumPart(contentsUnder(out)), albumOf("new", false));
}

// A stage object opened again starts a new stage with none of the files of
// the one before: its page and index are written anew.
TEST(AlbumState, AStageOpenedAgainWritesItsOwnPageAndIndex) {
  TempFolder t;
  const std::string out = t.mkdir("out");
  AlbumStage stage;
  stageAlbum(stage, out, albumOf("first", false));
  stageAlbum(stage, out, albumOf("second", false));
  ASSERT_TRUE(stage.commit().isOk());
  EXPECT_EQ(contentOf(t.at("out/recollect.html")), "page second");
  EXPECT_EQ(contentOf(t.at("out/index.json")), "index second");
}

// Folders parked beside one another under one name ("thumbs", "thumbs-2",
// ..., "thumbs-10") were parked in that order: the user's files of the latest
// go back first, and an older file of the same name stays parked.
TEST(AlbumState, TheLatestParkedFolderOfANameGoesBackFirst) {
  TempFolder t;
  const std::string out = t.mkdir("out");
  writeAll(t, "out", albumOf("now", false));
  const std::string parked = std::string(kParkedPrefix) + "1";
  t.write("out/" + parked + "/" + kFolderMarkName, "");
  const std::vector<std::string> names = {"thumbs", "thumbs-2", "thumbs-9", "thumbs-10"};
  for (const std::string& n : names) t.write("out/" + parked + "/" + n + "/notes.txt", n);
  ASSERT_TRUE(recoverAlbumFolder(out).isOk());
  EXPECT_EQ(contentOf(t.at("out/thumbs/notes.txt")), "thumbs-10");
  for (const char* n : {"thumbs", "thumbs-2", "thumbs-9"}) {
    EXPECT_EQ(contentOf(t.at("out/" + parked + "/" + n + "/notes.txt")), n);
  }
}

// The same in a folder of the photos past the 9,999th: a user's file there
// never replaces one of that name in the current album.
TEST(AlbumState, AParkedShardsFileOfTheUsersNeverReplacesANewerOne) {
  TempFolder t;
  const std::string out = t.mkdir("out");
  writeAll(t, "out", albumOf("now", false));
  t.write("out/thumbs/1/notes.txt", "newer");
  const std::string parked = std::string(kParkedPrefix) + "1";
  t.write("out/" + parked + "/" + kFolderMarkName, "");
  t.write("out/" + parked + "/thumbs/1/notes.txt", "older");
  t.write("out/" + parked + "/thumbs/1/more.txt", "only here");
  ASSERT_TRUE(recoverAlbumFolder(out).isOk());
  EXPECT_EQ(contentOf(t.at("out/thumbs/1/notes.txt")), "newer");
  EXPECT_EQ(contentOf(t.at("out/thumbs/1/more.txt")), "only here");
  EXPECT_EQ(contentOf(t.at("out/" + parked + "/thumbs/1/notes.txt")), "older");
}

#ifndef _WIN32
// A thumbs folder that is a link to another folder: a parked album's files of
// the photos past the 9,999th never go through it.
TEST(AlbumState, AParkedShardNeverGoesIntoAThumbsFolderThatIsALink) {
  TempFolder t;
  const std::string out = t.mkdir("out");
  t.write("elsewhere/1/theirs.txt", "theirs");
  ASSERT_EQ(symlink(t.at("elsewhere").c_str(), t.at("out/thumbs").c_str()), 0);
  const std::string parked = std::string(kParkedPrefix) + "4";
  t.write("out/" + parked + "/" + kFolderMarkName, "");
  t.write("out/" + parked + "/thumbs/1/note.txt", "the user's");
  t.write("out/" + parked + "/thumbs/1/thumb_12345.jpg", "ours");
  ASSERT_TRUE(recoverAlbumFolder(out).isOk());
  EXPECT_FALSE(exists(t.at("elsewhere/1/note.txt")));
  EXPECT_EQ(namesIn(t.at("elsewhere/1")), std::vector<std::string>{"theirs.txt"});
  EXPECT_EQ(contentOf(t.at("out/" + parked + "/thumbs/1/note.txt")), "the user's");
  EXPECT_FALSE(exists(t.at("out/" + parked + "/thumbs/1/thumb_12345.jpg")));
}
#endif

}  // namespace
