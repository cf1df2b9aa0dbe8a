/*
 * Pins the text forms in which thumbnail entries are kept: a single entry line, the closed list,
 * and the journal. The helpers build one sample entry, turn it into a line and swap single fields
 * in it, so a refused line differs from a good one in a known place. Each form is written and read
 * back, then damaged copies are parsed. A damaged list gives back nothing at all, while a journal
 * loses only its damaged lines. Sets of copies and re-saves travel in the list as further lines
 * and fall under the same all-or-nothing rule.
 */
#include "thumblist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text.h"

namespace {

// Two lowercase digits per byte, so a 256-byte signature becomes 512. The loop variable is
// unsigned because a negative char would be widened and print as eight digits, ffffff80 instead of
// 80.
std::string hexOf(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) out += format("%02x", c);
  return out;
}

// The values sit at the edges of what a line must carry: a negative time, the largest nanosecond
// count below a whole second, and hashes with leading zeros or the top bit set. Only the number
// varies between two samples, so tests that need distinct entries pass distinct numbers.
ThumbEntry sampleEntry(int64_t number) {
  ThumbEntry e;
  e.number = number;
  e.size = 123456;
  e.mtime = -86400;
  e.mtimeNs = 999999999;
  e.head = 0x0123456789abcdefull;
  e.tail = 0xfedcba9876543210ull;
  e.orientation = 6;
  e.width = 126;
  e.height = 168;
  e.bytes = 5012;
  e.hash = 0x00000000000000ffull;
  e.viewWidth = 960;
  e.viewHeight = 1280;
  e.viewBytes = 200001;
  e.viewHash = 0x8000000000000001ull;
  // 7 is odd, so k * 7 cut to a byte takes each of the 256 values once. The signature therefore
  // holds zero bytes, tabs and line feeds, which would break the line if they were not written as
  // hex.
  for (int k = 0; k < 256; ++k) e.signature += static_cast<char>(k * 7);
  return e;
}

// Field by field, apart from the field table the code uses.
bool equalFields(const ThumbEntry& a, const ThumbEntry& b) {
  // sameSource has to answer for the six fields not named here: size, mtime, mtimeNs, head, tail
  // and orientation.
  return a.number == b.number && sameSource(a, b) && a.width == b.width && a.height == b.height &&
         a.bytes == b.bytes && a.hash == b.hash && a.viewWidth == b.viewWidth && a.viewHeight == b.viewHeight &&
         a.viewBytes == b.viewBytes && a.viewHash == b.viewHash && a.signature == b.signature;
}

// The line of sampleEntry(7) for path with field k replaced.
std::string lineWith(size_t k, const std::string& value, const std::string& path = "a.jpg") {
  // Fields count from 0 in line order: 0 number, 1 size, 2 mtime, 3 mtimeNs, 4 head, 5 tail, 6
  // orientation, 7 and 8 width and height, 9 bytes, 10 hash, 11 to 14 the view, 15 signature, 16
  // path.
  std::string line = entryLine(sampleEntry(7), path);
  // parseEntryLine takes a line without its line feed, so the result leaves it off too.
  line.pop_back();
  std::vector<std::string> f;
  size_t start = 0;
  for (size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
    f.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  // No tab follows the path, so the loop leaves it for this line to add.
  f.push_back(line.substr(start));
  // at() throws on a field number past the end. The value goes in unescaped: one with a tab in it,
  // such as "a.jpg\textra", makes 18 fields out of 17.
  f.at(k) = value;
  std::string out;
  for (size_t i = 0; i < f.size(); ++i) out += (i ? "\t" : "") + f[i];
  return out;
}

}  // namespace

TEST(ThumbList, EntryLinesRoundTripEveryFieldAndOddPaths) {
  // "%41.jpg" would come back as "A.jpg" if the percent sign itself were not escaped on writing.
  const std::string paths[] = {"a.jpg", "2020/照片 100%.jpg", "tab\there\nand line.jpg", "%41.jpg", "\x7F.jpg"};
  for (const std::string& path : paths) {
    const std::string line = entryLine(sampleEntry(7), path);
    ASSERT_EQ(line.back(), '\n');
    // The only line feed may be the closing one, even for the path that contains one; otherwise a
    // reader that splits at line feeds would see two lines.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << path;
    ThumbEntry e;
    std::string back;
    ASSERT_TRUE(parseEntryLine(line.substr(0, line.size() - 1), &e, &back)) << line;
    EXPECT_EQ(back, path);
    EXPECT_TRUE(equalFields(e, sampleEntry(7)));
  }
  // Without a view, its four fields are 0.
  ThumbEntry plain = sampleEntry(2);
  plain.viewWidth = plain.viewHeight = plain.viewBytes = 0;
  plain.viewHash = 0;
  const std::string line = entryLine(plain, "b.jpg");
  // The leading tab and the fixed order pin the zeros to the fields just before the signature. The
  // hash keeps its 16 digits even when it is 0.
  EXPECT_NE(line.find("\t0\t0\t0\t0000000000000000\t" + hexOf(plain.signature) + "\tb.jpg\n"), std::string::npos) << line;
  ThumbEntry e;
  std::string back;
  ASSERT_TRUE(parseEntryLine(line.substr(0, line.size() - 1), &e, &back));
  EXPECT_TRUE(equalFields(e, plain));
}

// Entries that differ in any one field are not the same entry.
TEST(ThumbList, EntriesDifferingInAnyFieldAreNotTheSame) {
  const ThumbEntry base = sampleEntry(7);
  EXPECT_TRUE(sameEntry(base, sampleEntry(7)));
  // A value each field takes that base does not have.
  const std::string allF(512, 'f');
  // In line order, one value for each of fields 0 to 15; a new field needs its value at the same
  // position. The path is left out because neither comparison takes it.
  const char* others[] = {"8", "1", "-5", "1", "0000000000000001", "0000000000000002", "1", "1", "2", "1",
                          "0000000000000003", "1", "1", "1", "0000000000000004", allF.c_str()};
  for (size_t k = 0; k < sizeof others / sizeof others[0]; ++k) {
    ThumbEntry e;
    std::string path;
    ASSERT_TRUE(parseEntryLine(lineWith(k, others[k]), &e, &path)) << k;
    // Shows first that the replaced value really reached a field, so that the check of sameEntry
    // below means something.
    EXPECT_FALSE(equalFields(e, base)) << k;
    EXPECT_FALSE(sameEntry(e, base)) << k;
  }
}

TEST(ThumbList, LinesOfAnotherFormAreNone) {
  // Each line is wrong in one respect. 2147483648 is 2^31, one more than a signed 32-bit number
  // holds, and 512 capital A's have the right length, so only their case can refuse them.
  struct Case {
    std::string line;
    const char* what;
  } cases[] = {
      {lineWith(0, "0"), "number 0"},
      {lineWith(0, "2147483648"), "number above 32 bits"},
      {lineWith(1, "-1"), "negative size"},
      {lineWith(1, "1x"), "size not a number"},
      {lineWith(3, "1000000000"), "nanoseconds of a whole second"},
      {lineWith(4, "0123456789abcde"), "head hash of 15 digits"},
      {lineWith(5, "0123456789abcdeg"), "tail hash not hexadecimal"},
      {lineWith(7, "0"), "thumbnail width 0"},
      {lineWith(8, "65536"), "thumbnail height past 16 bits"},
      {lineWith(9, "0"), "thumbnail of no bytes"},
      {lineWith(13, "0"), "a view of no bytes but a size"},
      {lineWith(11, "0"), "a view without a width"},
      {lineWith(15, std::string(511, '0')), "a signature of 511 digits"},
      {lineWith(15, std::string(512, 'A')), "a signature in capitals"},
      {lineWith(15, ""), "no signature"},
      {lineWith(16, ""), "no path"},
      {lineWith(16, "bad%4"), "an escape cut short"},
      {lineWith(16, "bad%zz"), "an escape of no hex digits"},
      {entryLine(sampleEntry(7), "a.jpg").substr(0, 40), "cut short"},
      {lineWith(16, "a.jpg\textra"), "a field more"},
  };
  for (const Case& c : cases) {
    ThumbEntry e;
    std::string path;
    EXPECT_FALSE(parseEntryLine(c.line, &e, &path)) << c.what << ": " << c.line;
  }
}

// parseList reports a refusal as an empty map. A valid list of no entries gives the same, so the
// damaged lists below all hold entries that would otherwise show up.
TEST(ThumbList, AListCountsOnlyWhenWholeAndOfTheseRules) {
  const std::string rules = "box 168, test rules";
  const std::vector<std::pair<ThumbEntry, std::string>> entries = {{sampleEntry(1), "a.jpg"}, {sampleEntry(2), "b.jpg"}};
  const std::string whole = listText(rules, entries);
  EXPECT_EQ(whole.substr(0, whole.find('\n')), "orlavo-thumbs 4");
  EXPECT_TRUE(endsWith(whole, "\nend 2\n"));
  const auto read = parseList(whole, rules);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_TRUE(equalFields(read.at("b.jpg"), sampleEntry(2)));
  EXPECT_EQ(parseList(listText(rules, {}), rules).size(), 0u);

  // The lines are joined by hand because listText would always write a matching count. The cases
  // with a repeated path, a repeated number or a damaged line carry the right end count, so the
  // count cannot be what refuses them.
  const std::string a = entryLine(sampleEntry(1), "a.jpg"), b = entryLine(sampleEntry(2), "b.jpg");
  struct Case {
    std::string text;
    const char* what;
  } cases[] = {
      {listHead(rules) + a + b + "end 3\n", "an end count above its lines"},
      {listHead(rules) + a + b + "end 1\n", "an end count below its lines"},
      {listHead(rules) + a + b, "no end line"},
      {whole.substr(0, whole.size() - 1), "the last line feed missing"},
      {listHead("box 168, other rules") + a + b + "end 2\n", "other rules"},
      {journalHead(rules) + a + b + "end 2\n", "a journal's header"},
      {listHead(rules) + a + entryLine(sampleEntry(2), "a.jpg") + "end 2\n", "a path twice"},
      {listHead(rules) + a + entryLine(sampleEntry(1), "b.jpg") + "end 2\n", "a number twice"},
      {listHead(rules) + a + "x\n" + b + "end 3\n", "a damaged line"},
  };
  for (const Case& c : cases) EXPECT_EQ(parseList(c.text, rules).size(), 0u) << c.what;
}

TEST(ThumbList, AJournalOfOtherRulesIsNoneAndADamagedLineIsNoLine) {
  const std::string rules = "box 168, test rules";
  ThumbEntry later = sampleEntry(9);
  const std::string body = entryLine(sampleEntry(1), "a.jpg") + "damaged\n" + entryLine(sampleEntry(2), "b.jpg") +
                           entryLine(later, "a.jpg");
  // The body has four lines but two results: entry 1 for a.jpg, a damaged line, entry 2 for b.jpg,
  // then entry 9, which replaces entry 1. A list would be refused for either the damage or the
  // repeated path.
  const auto read = parseJournal(wholeLines(journalHead(rules) + body), rules);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read.at("a.jpg").number, 9);  // the later line for a path stands
  EXPECT_EQ(read.at("b.jpg").number, 2);
  EXPECT_EQ(parseJournal(wholeLines(journalHead("box 168, other rules") + body), rules).size(), 0u);
  // The header tells the two forms apart: a list's header is refused here even with the right
  // rules.
  EXPECT_EQ(parseJournal(wholeLines(listHead(rules) + body), rules).size(), 0u);
  EXPECT_EQ(parseJournal(wholeLines(journalHead(rules)), rules).size(), 0u);
}

TEST(ThumbList, SetsOfCopiesComeBackWithTheirMembersAndCount) {
  const std::string rules = "box 168, test rules";
  RememberedCopies set;
  set.Size = 4096;
  set.HeadHash = 1;
  set.TailHash = 0xffffffffffffffffull;
  set.Members = {{"a.jpg", 100, 5}, {"照片备份/a 100%.jpg", -7, 999999999}};
  const std::string text = listText(rules, {{sampleEntry(1), "a.jpg"}}, {set});
  // The set counts as one line however many members it has: one entry and one set make 2.
  EXPECT_TRUE(endsWith(text, "\nend 2\n")) << text;
  std::vector<RememberedCopies> back;
  ASSERT_EQ(parseList(text, rules, &back).size(), 1u);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].Size, 4096);
  EXPECT_EQ(back[0].TailHash, 0xffffffffffffffffull);
  ASSERT_EQ(back[0].Members.size(), 2u);
  EXPECT_EQ(back[0].Members[1].RelPath, "照片备份/a 100%.jpg");
  EXPECT_EQ(back[0].Members[1].ModTime, -7);
  EXPECT_EQ(back[0].Members[1].ModTimeNs, 999999999);
  // A set of one member, or a member without its path, is a damaged list.
  const std::string head = listHead(rules) + entryLine(sampleEntry(1), "a.jpg");
  // After the two hashes come time, nanoseconds and path for each member. Both texts close with
  // the right count, so the copy line alone makes the list fail.
  for (const std::string& bad : {std::string("copy\t4096\t0000000000000001\t0000000000000001\t100\t5\ta.jpg\n"),
                                 std::string("copy\t4096\t0000000000000001\t0000000000000001\t100\t5\ta.jpg\t1\t2\t\n")}) {
    EXPECT_EQ(parseList(head + bad + "end 2\n", rules).size(), 0u) << bad;
  }
}

TEST(ThumbList, ReSavesComeBackWithTheirKeysShapeAndSignature) {
  const std::string rules = "box 168, test rules";
  RememberedResave r;
  r.key = sampleEntry(1);
  // A re-save line carries the source fields, the shape and the signature, but not these. They
  // must be 0 here for the entry read back to equal the key.
  r.key.number = r.key.bytes = r.key.viewWidth = r.key.viewHeight = r.key.viewBytes = 0;
  r.key.hash = r.key.viewHash = 0;
  r.RelPath = "微信/mmexport1423456789012 100%.jpg";
  r.OfPath = "2015/IMG_20150301_101530.jpg";
  const std::string text = listText(rules, {{sampleEntry(1), "a.jpg"}}, {}, {r});
  EXPECT_TRUE(endsWith(text, "\nend 2\n")) << text;
  std::vector<RememberedResave> back;
  ASSERT_EQ(parseList(text, rules, nullptr, &back).size(), 1u);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].RelPath, r.RelPath);
  EXPECT_EQ(back[0].OfPath, r.OfPath);
  EXPECT_TRUE(equalFields(back[0].key, r.key));
  EXPECT_TRUE(sameResaves(back, {r}));
  RememberedResave other = r;
  // The first signature byte of the sample is 0, so this changes exactly one byte.
  other.key.signature[0] = 'x';
  EXPECT_FALSE(sameResaves(back, {other}));
  // A line without its shape, its signature, its path or its photo's is a damaged list.
  const std::string head = listHead(rules) + entryLine(sampleEntry(1), "a.jpg");
  const std::string sig = hexOf(sampleEntry(1).signature);
  // In order: a shape with a 0 side, a signature of 511 digits, an empty path, an empty photo
  // path, and a line that ends before the photo path.
  for (const std::string& bad :
       {"resave\t5\t1\t0\t0000000000000001\t0000000000000001\t1\t0\t126\t" + sig + "\ta.jpg\tb.jpg\n",
        "resave\t5\t1\t0\t0000000000000001\t0000000000000001\t1\t168\t126\t" + sig.substr(1) + "\ta.jpg\tb.jpg\n",
        "resave\t5\t1\t0\t0000000000000001\t0000000000000001\t1\t168\t126\t" + sig + "\t\tb.jpg\n",
        "resave\t5\t1\t0\t0000000000000001\t0000000000000001\t1\t168\t126\t" + sig + "\ta.jpg\t\n",
        "resave\t5\t1\t0\t0000000000000001\t0000000000000001\t1\t168\t126\t" + sig + "\ta.jpg\n"}) {
    EXPECT_EQ(parseList(head + bad + "end 2\n", rules).size(), 0u) << bad;
  }
}
