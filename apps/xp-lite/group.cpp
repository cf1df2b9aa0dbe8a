/*
 * Turns a flat list of photos into an album with statistics and four views: by year, month, place
 * and festival. A view builder maps each photo to a key, creates the group on the first photo with
 * that key, then sorts the members and writes the subtitle. buildAlbum runs the steps in order and
 * makes identifiers unique last, once the four lists are filled. Festival groups depend on the
 * table that matchFestival searches, so buildFestivalTable has to run before buildAlbum.
 */
#include "group.h"

#include <algorithm>
#include <set>

#include "festivals.h"
#include "text.h"

// Each group has its own heap block, so the pointer handed out stays valid when OwnedGroups grows.
Group* Album::newGroup() {
  OwnedGroups.push_back(std::make_unique<Group>());
  return OwnedGroups.back().get();
}

// Starts from fresh statistics, so a second call does not add to the first. An unset MinDate or
// MaxDate takes the first photo's time; an empty album leaves both unset.
void Album::computeStats() {
  Stats = AlbumStats();
  Stats.Total = static_cast<int32_t>(Photos.size());
  std::set<std::string> cameras;
  for (const Photo* p : Photos) {
    Stats.TotalBytes += p->Size;
    ++Stats.SourceCtr[p->TakenSource];
    if (p->TakenSource == "exif") ++Stats.WithExif;
    if (p->HasGPS) {
      ++Stats.WithGPS;
    } else {
      ++Stats.NoGPS;
    }
    if (!p->Thumb.empty()) ++Stats.WithThumb;
    // The catalogue's placeholder for "no make and model" is not a camera.
    if (!p->Camera.empty() && p->Camera != "未知机型") cameras.insert(p->Camera);
    if (Stats.MinDate.isZero() || p->TakenAt.before(Stats.MinDate)) Stats.MinDate = p->TakenAt;
    if (Stats.MaxDate.isZero() || p->TakenAt.after(Stats.MaxDate)) Stats.MaxDate = p->TakenAt;
  }
  Stats.Cameras = static_cast<int32_t>(cameras.size());
}

void sortPhotos(std::vector<Photo*>& list) {
  // RelPath is unique, so this order is total and an unstable sort is enough.
  std::sort(list.begin(), list.end(), [](const Photo* a, const Photo* b) {
    if (!a->TakenAt.sameInstant(b->TakenAt)) return a->TakenAt.before(b->TakenAt);
    return a->RelPath < b->RelPath;  // std::string compares bytes as unsigned
  });
}

// Works on bytes: 上海 is six bytes of UTF-8 and becomes six underscores. Different inputs can give
// one result ("+1.00" and "-1.00" both give "_1_00"); ensureUniqueIDs later separates the
// identifiers built from it.
std::string sanitizeID(const std::string& s) {
  if (s.empty()) return "x";
  std::string out(s.size(), '_');
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out[i] = c;
    } else if (c >= 'A' && c <= 'Z') {
      out[i] = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

// An unset Start marks a range that has no time yet, so the first time sets both ends.
void extendGroupRange(Group& g, const DateTime& t) {
  if (g.Start.isZero()) {
    g.Start = t;
    g.End = t;
    return;
  }
  if (t.before(g.Start)) g.Start = t;
  if (t.after(g.End)) g.End = t;
}

// The first holder of an identifier keeps it; later ones get -2, -3 and so on, added to their
// original ID. Only ID changes, so Key and Tag can still be equal in two groups.
void ensureUniqueIDs(const std::vector<std::vector<Group*>*>& lists) {
  std::set<std::string> used;
  for (std::vector<Group*>* list : lists) {
    if (!list) continue;
    for (Group* g : *list) {
      std::string candidate = g->ID;
      int n = 1;
      while (used.count(candidate)) {
        ++n;
        candidate = g->ID + "-" + std::to_string(n);
      }
      g->ID = candidate;
      used.insert(candidate);
    }
  }
}

static void addMember(Group* g, Photo* p) {
  g->Photos.push_back(p);
  extendGroupRange(*g, p->TakenAt);
}

// "共 3 张 · 2019-05-01 – 2019-05-02": the members' own first and last day.
static std::string rangeSub(const Group& g) {
  return format("共 %d 张 · %s – %s", static_cast<int>(g.Photos.size()), formatDay(g.Start).c_str(),
                formatDay(g.End).c_str());
}

static Group* newKindGroup(Album& album, const char* kind, const std::string& id, const std::string& key,
                           const std::string& title, const std::string& tag) {
  Group* g = album.newGroup();
  g->ID = id;
  g->Kind = kind;
  g->Key = key;
  g->Title = title;
  g->Tag = tag;
  g->HasDates = true;
  return g;
}

static void buildYearGroups(Album& album) {
  std::map<int, Group*> byYear;
  for (Photo* p : album.Photos) {
    const int y = p->TakenAt.year;
    // operator[] puts a null pointer in the map for a new year, and the reference lets the
    // assignment below fill that same slot.
    Group*& g = byYear[y];
    if (!g) {
      g = newKindGroup(album, "year", format("year-%d", y), format("%d", y), format("%d 年", y),
                       format("y%d", y));
    }
    addMember(g, p);
  }
  // Walking the map backwards gives the newest year first, and pushing to both lists together
  // keeps Years[i] the year of YearGroups[i].
  for (auto it = byYear.rbegin(); it != byYear.rend(); ++it) {
    Group* g = it->second;
    sortPhotos(g->Photos);
    g->Sub = rangeSub(*g);
    album.YearGroups.push_back(g);
    album.Years.push_back(it->first);
  }
}

static void buildMonthGroups(Album& album) {
  std::map<std::string, Group*> byMonth;
  for (Photo* p : album.Photos) {
    // The zero-padded month ("2019-05") makes text order equal to time order, which the reverse
    // walk below relies on.
    const std::string key = formatYearMonth(p->TakenAt);
    Group*& g = byMonth[key];
    if (!g) {
      const std::string year = formatYear(p->TakenAt);
      g = newKindGroup(album, "month", "month-" + key, key, format("%s 年 %d 月", year.c_str(), p->TakenAt.month),
                       "m" + year + format("%02d", p->TakenAt.month));
    }
    addMember(g, p);
  }
  for (auto it = byMonth.rbegin(); it != byMonth.rend(); ++it) {
    Group* g = it->second;
    sortPhotos(g->Photos);
    g->Sub = format("%d 张", static_cast<int>(g->Photos.size()));
    album.MonthGroups.push_back(g);
  }
}

void buildLocationGroups(Album& album) {
  std::map<std::string, Group*> byKey;
  std::vector<Group*> found;
  for (Photo* p : album.Photos) {
    if (!p->HasGPS) continue;
    Group*& g = byKey[p->LocationKey];
    if (!g) {
      const std::string token = sanitizeID(p->LocationKey);
      // The title comes from the first photo met with this key; later ones only join the group.
      g = newKindGroup(album, "location", "loc-" + token, p->LocationKey, p->Location, "l" + token);
      found.push_back(g);
    }
    addMember(g, p);
  }
  // Stable, so that two places that tie on count and name (which locate never
  // produces) still come out in the same order every run.
  std::stable_sort(found.begin(), found.end(), [](const Group* a, const Group* b) {
    if (a->Photos.size() != b->Photos.size()) return a->Photos.size() > b->Photos.size();
    return a->Title < b->Title;
  });
  for (Group* g : found) {
    sortPhotos(g->Photos);
    g->Sub = rangeSub(*g);
    album.LocGroups.push_back(g);
  }
}

void buildFestivalGroups(Album& album) {
  std::map<std::string, Group*> byKey;
  for (Photo* p : album.Photos) {
    festOccurrence occ;
    if (!matchFestival(p->TakenAt, &occ)) continue;
    const std::string key = format("%s-%d", occ.Key.c_str(), occ.Year);
    Group*& g = byKey[key];
    if (!g) {
      g = newKindGroup(album, "festival", "fest-" + key, key, format("%d 年 %s", occ.Year, occ.Name.c_str()),
                       "f" + sanitizeID(key));
    }
    addMember(g, p);
  }
  // Reverse key order, not time order: zhongqiu-2025 comes before yuandan-2026, and the years of
  // one festival run newest first.
  for (auto it = byKey.rbegin(); it != byKey.rend(); ++it) {
    Group* g = it->second;
    sortPhotos(g->Photos);
    g->Sub = rangeSub(*g);
    album.FestGroups.push_back(g);
  }
}

std::unique_ptr<Album> buildAlbum(const std::string& root, const std::string& outDir,
                                  const std::vector<Photo*>& photos) {
  auto album = std::make_unique<Album>();
  album->Root = root;
  album->OutDir = outDir;
  album->Photos = photos;
  album->computeStats();
  buildYearGroups(*album);
  buildMonthGroups(*album);
  buildLocationGroups(*album);
  buildFestivalGroups(*album);
  // The order of the lists decides who keeps the plain identifier on a clash: years first, then
  // months, places and festivals.
  ensureUniqueIDs({&album->YearGroups, &album->MonthGroups, &album->LocGroups, &album->FestGroups});
  return album;
}
