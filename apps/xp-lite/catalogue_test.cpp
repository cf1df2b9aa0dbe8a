/*
 * Checks the text form in which thumbnail entries are kept: what is written must read back
 * unchanged, and damaged text must be refused. sampleEntry supplies a filled entry, entryLine
 * turns it into one tab-separated line, and lineWith swaps a single field so that a test can aim
 * at one rule. Lists and journals are then put together from such lines under a head that carries
 * the rules. The two readers are held to different standards: one bad line makes a whole catalogue
 * count for nothing, while a journal loses just that line. The tests share no state that changes,
 * so they can run in any order.
 */
#include "catalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text.h"

namespace {

// Gives two lower-case digits a byte, so a 256-byte signature becomes 512 digits.
std::string hexOf(std::string_view bytes) {
  std::string out;
  // The loop variable is unsigned so that a byte such as 0xff prints as "ff"; as a negative char
  // it would be widened to int and print as "ffffffff".
  for (unsigned char c : bytes) out += format("%02x", c);
  return out;
}

// A signature's 256 bytes, all values apart.
const std::string& sampleSignature() {
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid.
  static const std::string sig = [] {
    std::string s;
    // 7 shares no factor with 256, so k * 7 cut to a byte takes each value once: k = 36 gives 252,
    // k = 37 gives 259 - 256 = 3. The first byte is 0, so the string has to be handled by its
    // length and not as a C string.
    for (int k = 0; k < 256; ++k) s += static_cast<char>(k * 7);
    return s;
  }();
  return sig;
}

// The values sit at the edges of what a line must carry: times before 1970, the largest nanosecond
// count below a second, hashes with leading zeros or the top bit set, a tab and a percent sign in
// make, and an empty model. Tests depend on these values, so a change here can make a replaced
// field equal to the original one.
ThumbEntry sampleEntry(int64_t number, std::string_view path = "a.jpg") {
  ThumbEntry e;
  e.path = path;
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
  e.thumbTime = 1500000000;
  e.thumbTimeNs = 5;
  e.viewTime = -3;
  e.viewTimeNs = 999999999;
  e.photoWidth = 3000;
  e.photoHeight = 4000;
  e.exifDate = 20160301120000;
  e.hasGPS = 1;
  e.latitude = 0x4043f5c28f5c28f6ull;
  e.longitude = 0xc05e3ae147ae147bull;
  e.make = "Canon\tEOS 100%";
  e.model = "";
  e.signature = sampleSignature();
  return e;
}

// Fields count from 0, so a line has 29 of them, and this is also the number of fields before the
// path.
constexpr size_t kPathField = 28;  // the last field of a line

// Field by field, apart from the field table the code uses.
bool equalFields(const ThumbEntry& a, const ThumbEntry& b) {
  // Size, the modification time, the head and tail hashes and the orientation are not compared
  // here by name; sameSource has to notice a difference in them. The test that changes one field
  // at a time would fail if it missed one.
  return a.number == b.number && sameSource(a, b) && a.width == b.width && a.height == b.height &&
         a.bytes == b.bytes && a.hash == b.hash && a.viewWidth == b.viewWidth && a.viewHeight == b.viewHeight &&
         a.viewBytes == b.viewBytes && a.viewHash == b.viewHash && a.thumbTime == b.thumbTime &&
         a.thumbTimeNs == b.thumbTimeNs && a.viewTime == b.viewTime && a.viewTimeNs == b.viewTimeNs &&
         a.photoWidth == b.photoWidth && a.photoHeight == b.photoHeight && a.exifDate == b.exifDate &&
         a.hasGPS == b.hasGPS && a.latitude == b.latitude && a.longitude == b.longitude && a.make == b.make &&
         a.model == b.model && a.signature == b.signature && a.path == b.path;
}

std::string line(int64_t number, std::string_view path) { return entryLine(sampleEntry(number, path)); }

// The line of sampleEntry(7) for path with field k replaced.
std::string lineWith(size_t k, const std::string& value, const std::string& path = "a.jpg") {
  // The local hides the function line from its own initialiser onwards, which is why entryLine is
  // called directly.
  std::string line = entryLine(sampleEntry(7, path));
  // Drops the line feed: parseEntryLine is given lines without it, and it would otherwise stick to
  // the path field.
  line.pop_back();
  std::vector<std::string> f;
  size_t start = 0;
  // Splitting at raw tabs is enough because a tab inside a text is written escaped. Neighbouring
  // tabs give an empty field, as for the empty model, so later fields keep their numbers.
  for (size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
    f.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  // No tab follows the path, so the loop leaves it over and it is added here.
  f.push_back(line.substr(start));
  // The value goes in as it is, without escaping, so a test can plant a broken escape or an extra
  // tab. A k past the last field throws instead of writing outside the vector.
  f.at(k) = value;
  std::string out;
  for (size_t i = 0; i < f.size(); ++i) out += (i ? "\t" : "") + f[i];
  return out;
}

}  // namespace

TEST(Catalogue, EntryLinesRoundTripEveryFieldAndOddPaths) {
  // "%41.jpg" shows that a percent sign in a name is itself escaped; written plainly, it would
  // read back as "A.jpg". The third path holds the two characters that separate fields and lines.
  const std::string paths[] = {"a.jpg", "2020/照片 100%.jpg", "tab\there\nand line.jpg", "%41.jpg", "\x7F.jpg"};
  for (const std::string& path : paths) {
    const std::string text = line(7, path);
    ASSERT_EQ(text.back(), '\n');
    // The first line feed must also be the last character; one left raw in a path would split the
    // entry in two.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << path;
    ThumbEntry e;
    std::string texts;
    ASSERT_TRUE(parseEntryLine(text.substr(0, text.size() - 1), &e, &texts)) << text;
    EXPECT_EQ(e.path, path);
    EXPECT_TRUE(equalFields(e, sampleEntry(7, path)));
  }
  // Without a view, its four fields and its times are 0.
  ThumbEntry plain = sampleEntry(2, "b.jpg");
  plain.viewWidth = plain.viewHeight = plain.viewBytes = 0;
  plain.viewHash = 0;
  plain.viewTime = plain.viewTimeNs = 0;
  const std::string text = entryLine(plain);
  // The zero hash still takes its full 16 digits, while the three numbers before it shrink to a
  // single 0.
  EXPECT_NE(text.find("\t0\t0\t0\t0000000000000000\t"), std::string::npos) << text;
  EXPECT_NE(text.find("\t" + hexOf(plain.signature) + "\t"), std::string::npos) << text;
  ThumbEntry e;
  std::string texts;
  ASSERT_TRUE(parseEntryLine(text.substr(0, text.size() - 1), &e, &texts));
  EXPECT_TRUE(equalFields(e, plain));
  // A photo without a signature keeps its entry, with none.
  ThumbEntry unsigned_ = plain;
  unsigned_.signature = {};
  const std::string bare = entryLine(unsigned_);
  // e still holds the signature of the parse before, so this also shows that an empty field clears
  // the old value.
  ASSERT_TRUE(parseEntryLine(bare.substr(0, bare.size() - 1), &e, &texts)) << bare;
  EXPECT_TRUE(e.signature.empty());
  EXPECT_TRUE(equalFields(e, unsigned_));
}

// Entries that differ in any one field are not the same entry; the times
// pictures were read back at make no other picture.
TEST(Catalogue, EntriesDifferingInAnyFieldAreNotTheSame) {
  const ThumbEntry base = sampleEntry(7);
  EXPECT_TRUE(sameEntry(base, sampleEntry(7)));
  // A value each field takes that base does not have.
  const std::string allF(512, 'f');
  // Listed in field order, from the number at 0 to the signature at 27. Each value must be valid
  // as well as different, since the changed line has to parse before it can be compared.
  const char* others[] = {"8", "1", "-5", "1", "0000000000000001", "0000000000000002", "1", "1", "2", "1",
                          "0000000000000003", "1", "1", "1", "0000000000000004", "7", "6", "8", "9", "1", "2",
                          "20160301120001", "0", "0000000000000005", "0000000000000006", "Nikon", "D70",
                          allF.c_str()};
  static_assert(sizeof others / sizeof others[0] == kPathField, "one value a field");
  for (size_t k = 0; k < kPathField; ++k) {
    ThumbEntry e;
    std::string texts;
    // The line is a temporary that ends with this statement, while e is read afterwards, so
    // nothing in e may point into that line.
    ASSERT_TRUE(parseEntryLine(lineWith(k, others[k]), &e, &texts)) << k;
    EXPECT_FALSE(equalFields(e, base)) << k;
    EXPECT_FALSE(sameEntry(e, base)) << k;
    // Fields 15 to 18 are thumbTime, thumbTimeNs, viewTime and viewTimeNs. A change in one of them
    // leaves samePictures true, though sameEntry is false.
    const bool readBackTime = k >= 15 && k <= 18;
    EXPECT_EQ(samePictures(e, base), readBackTime) << k;
  }
}

TEST(Catalogue, LinesOfAnotherFormAreNone) {
  // Nearly all cases change one field of a line that otherwise parses, so the refusal comes from
  // that field or from how it fits its neighbours. 281474976710656 is 2^48, the first number that
  // needs 49 bits, and 65536 is 2^16. The view's fields may all be 0 together, but a 0 in just its
  // width or its byte count is refused.
  struct Case {
    std::string line;
    const char* what;
  } cases[] = {
      {lineWith(0, "0"), "number 0"},
      {lineWith(0, "281474976710656"), "key above 48 bits"},
      {lineWith(1, "-1"), "negative size"},
      {lineWith(1, "1x"), "size not a number"},
      {lineWith(1, "99999999999999999999"), "a size of 20 digits"},
      {lineWith(3, "1000000000"), "nanoseconds of a whole second"},
      {lineWith(4, "0123456789abcde"), "head hash of 15 digits"},
      {lineWith(5, "0123456789abcdeg"), "tail hash not hexadecimal"},
      {lineWith(7, "0"), "thumbnail width 0"},
      {lineWith(8, "65536"), "thumbnail height past 16 bits"},
      {lineWith(9, "0"), "thumbnail of no bytes"},
      {lineWith(9, "4194305"), "a thumbnail larger than any"},
      {lineWith(13, "0"), "a view of no bytes but a size"},
      {lineWith(11, "0"), "a view without a width"},
      {lineWith(kPathField - 1, std::string(511, '0')), "a signature of 511 digits"},
      {lineWith(kPathField - 1, std::string(512, 'A')), "a signature in capitals"},
      {lineWith(16, "-1"), "negative nanoseconds of a read back"},
      {lineWith(19, "-1"), "a negative photo width"},
      {lineWith(21, "99991231235960"), "a capture time past any"},
      {lineWith(22, "2"), "GPS neither there nor not"},
      {lineWith(25, "bad%4"), "a make's escape cut short"},
      {lineWith(kPathField, ""), "no path"},
      {lineWith(kPathField, "bad%4"), "an escape cut short"},
      {lineWith(kPathField, "bad%zz"), "an escape of no hex digits"},
      {line(7, "a.jpg").substr(0, 40), "cut short"},
      {lineWith(kPathField, "a.jpg\textra"), "a field more"},
  };
  for (const Case& c : cases) {
    ThumbEntry e;
    std::string texts;
    EXPECT_FALSE(parseEntryLine(c.line, &e, &texts)) << c.what << ": " << c.line;
  }
}

TEST(Catalogue, AListCountsOnlyWhenWholeAndOfTheseRules) {
  const std::string rules = "box 168, test rules";
  const std::vector<ThumbEntry> entries = {sampleEntry(1, "a.jpg"), sampleEntry(2, "b.jpg")};
  // Holds the head, one line an entry and a closing "end" line with the count of the lines
  // between.
  const std::string whole = catalogueText(rules, 1700000000, entries);
  EXPECT_EQ(whole.substr(0, whole.find('\n')), "orlavo-thumbs 5");
  EXPECT_TRUE(endsWith(whole, "\nend 2\n"));
  const ParsedCatalogue read = parseCatalogue(whole, rules);
  ASSERT_TRUE(read.whole);
  EXPECT_EQ(read.since, 1700000000);
  ASSERT_EQ(read.entries.size(), 2u);
  ASSERT_NE(read.entries.find("b.jpg"), nullptr);
  EXPECT_TRUE(equalFields(*read.entries.find("b.jpg"), sampleEntry(2, "b.jpg")));
  EXPECT_EQ(read.entries.find("c.jpg"), nullptr);
  const ParsedCatalogue empty = parseCatalogue(catalogueText(rules, 5, {}), rules);
  // An empty list is still whole. Callers need this flag to tell it from a refused text, which has
  // no entries either.
  EXPECT_TRUE(empty.whole);
  EXPECT_EQ(empty.entries.size(), 0u);

  // The same head as in whole, so the cases below can join lines by hand and differ from a good
  // list in one respect.
  const std::string head = catalogueHead(rules, 1700000000);
  const std::string a = line(1, "a.jpg"), b = line(2, "b.jpg");
  // Where the count is not what is tested, it matches the lines present, so that it cannot be the
  // cause of the refusal: the damaged line is counted too, hence "end 3" with two good entries.
  struct Case {
    std::string text;
    const char* what;
  } cases[] = {
      {head + a + b + "end 3\n", "an end count above its lines"},
      {head + a + b + "end 1\n", "an end count below its lines"},
      {head + a + b, "no end line"},
      {whole.substr(0, whole.size() - 1), "the last line feed missing"},
      {whole + line(3, "c.jpg"), "a line after the end line"},
      {whole + b, "a line after the end line, a path twice"},
      {whole + "end 2\n", "a second end line"},
      {catalogueHead("box 168, other rules", 1) + a + b + "end 2\n", "other rules"},
      {"orlavo-thumbs 4\nrules " + rules + "\nsince 1\n" + a + b + "end 2\n", "another version"},
      {"orlavo-thumbs 3\nrules " + rules + "\n" + a + b + "end 2\n", "the version before, without since"},
      {std::string(kCatalogueHeader) + "\nrules " + rules + "\nsince x\n" + a + b + "end 2\n", "since no number"},
      {journalHead(rules) + a + b + "end 2\n", "a journal's header"},
      {head + a + line(2, "a.jpg") + "end 2\n", "a path twice"},
      {head + a + line(1, "b.jpg") + "end 2\n", "a number twice"},
      {head + a + "x\n" + b + "end 3\n", "a damaged line"},
  };
  for (const Case& c : cases) {
    const ParsedCatalogue r = parseCatalogue(c.text, rules);
    EXPECT_FALSE(r.whole) << c.what;
    // Entries read before the fault was met must not be handed out.
    EXPECT_EQ(r.entries.size(), 0u) << c.what;
  }
  // Cut short anywhere in its last lines, it is no list.
  const size_t lastEntry = whole.size() - b.size() - std::string("end 2\n").size();
  // Starts where the line of b.jpg begins and removes the end at every byte from there. Among the
  // cuts are clean ones at a line's end, such as both entries complete but no end line, and the
  // last one, which lacks just the final line feed.
  for (size_t n = lastEntry; n < whole.size(); ++n) {
    EXPECT_FALSE(parseCatalogue(whole.substr(0, n), rules).whole) << n;
  }
}

TEST(Catalogue, AJournalOfOtherRulesIsNoneAndADamagedLineIsNoLine) {
  const std::string rules = "box 168, test rules";
  const std::string body = line(1, "a.jpg") + "damaged\n" + line(2, "b.jpg") + line(9, "a.jpg");
  const Catalogue read = parseJournal(wholeLines(journalHead(rules) + body), rules);
  // Four lines leave two entries: the damaged one is skipped, and number 9 replaces number 1 for
  // a.jpg. In a catalogue either would spoil the whole list.
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read.find("a.jpg")->number, 9);  // the later line for a path stands
  EXPECT_EQ(read.find("b.jpg")->number, 2);
  // The text that was parsed is gone by now, so the catalogue must hold the unescaped make itself.
  EXPECT_EQ(read.find("a.jpg")->make, "Canon\tEOS 100%");
  // The body is the one that gave two entries above, so the head alone decides here and on the
  // next line.
  EXPECT_EQ(parseJournal(wholeLines(journalHead("box 168, other rules") + body), rules).size(), 0u);
  EXPECT_EQ(parseJournal(wholeLines(catalogueHead(rules) + body), rules).size(), 0u);
  EXPECT_EQ(parseJournal(wholeLines(journalHead(rules)), rules).size(), 0u);
}

TEST(Catalogue, SetsOfCopiesComeBackWithTheirMembersAndCount) {
  const std::string rules = "box 168, test rules";
  CataloguedCopies set;
  set.Size = 4096;
  set.HeadHash = 1;
  set.TailHash = 0xffffffffffffffffull;
  set.Members = {{"a.jpg", 100, 5}, {"照片备份/a 100%.jpg", -7, 999999999}};
  const std::string text = catalogueText(rules, 1, {sampleEntry(1)}, {set});
  // The count covers one entry and one set; a set is a single line however many members it has.
  EXPECT_TRUE(endsWith(text, "\nend 2\n")) << text;
  const ParsedCatalogue back = parseCatalogue(text, rules);
  ASSERT_EQ(back.entries.size(), 1u);
  ASSERT_EQ(back.copies.size(), 1u);
  EXPECT_EQ(back.copies[0].Size, 4096);
  EXPECT_EQ(back.copies[0].TailHash, 0xffffffffffffffffull);
  ASSERT_EQ(back.copies[0].Members.size(), 2u);
  EXPECT_EQ(back.copies[0].Members[1].RelPath, "照片备份/a 100%.jpg");
  EXPECT_EQ(back.copies[0].Members[1].ModTime, -7);
  EXPECT_EQ(back.copies[0].Members[1].ModTimeNs, 999999999);
  // A set of one member, or a member without its path, is a damaged list.
  const std::string head = catalogueHead(rules, 1) + line(1, "a.jpg");
  // After the size and the two hashes, each member adds its time, nanoseconds and path. The second
  // line has a second member whose path is empty. Both lists end with the right count, so the copy
  // line itself is what spoils them.
  for (const std::string& bad : {std::string("copy\t4096\t0000000000000001\t0000000000000001\t100\t5\ta.jpg\n"),
                                 std::string("copy\t4096\t0000000000000001\t0000000000000001\t100\t5\ta.jpg\t1\t2\t\n")}) {
    EXPECT_FALSE(parseCatalogue(head + bad + "end 2\n", rules).whole) << bad;
  }
}

TEST(Catalogue, ReSavesComeBackWithTheirKeysShapeAndSignature) {
  const std::string rules = "box 168, test rules";
  CataloguedResave r;
  r.key.size = 123456;
  r.key.mtime = -86400;
  r.key.mtimeNs = 999999999;
  r.key.head = 0x0123456789abcdefull;
  r.key.tail = 0xfedcba9876543210ull;
  r.key.orientation = 6;
  r.key.width = 126;
  r.key.height = 168;
  r.Sig = sampleSignature();
  r.RelPath = "微信/mmexport1423456789012 100%.jpg";
  r.OfPath = "2015/IMG_20150301_101530.jpg";
  // The empty braces stand for the sets of copies, which come before the re-saves in the argument
  // list.
  const std::string text = catalogueText(rules, 1700000000, {sampleEntry(1)}, {}, {r});
  EXPECT_TRUE(endsWith(text, "\nend 2\n")) << text;
  const ParsedCatalogue back = parseCatalogue(text, rules);
  ASSERT_TRUE(back.whole);
  ASSERT_EQ(back.entries.size(), 1u);
  ASSERT_EQ(back.resaves.size(), 1u);
  EXPECT_EQ(back.resaves[0].RelPath, r.RelPath);
  EXPECT_EQ(back.resaves[0].OfPath, r.OfPath);
  EXPECT_EQ(back.resaves[0].Sig, r.Sig);
  EXPECT_TRUE(sameSource(back.resaves[0].key, r.key));
  // Width and height are checked on their own, beside sameSource, as equalFields does.
  EXPECT_EQ(back.resaves[0].key.width, 126);
  EXPECT_EQ(back.resaves[0].key.height, 168);
  EXPECT_TRUE(sameResaves(back.resaves, {r}));
  CataloguedResave other = r;
  // The first sample byte is 0, so this changes exactly one byte of the signature, and that must
  // be enough to make the lists differ.
  other.Sig[0] = 'x';
  EXPECT_FALSE(sameResaves(back.resaves, {other}));
  // A line without its shape, its signature, its path or its photo's is a damaged list.
  const std::string head = catalogueHead(rules, 1) + entryLine(sampleEntry(1));
  const std::string sig = hexOf(sampleSignature());
  // In turn: a 0 in the shape, a signature one digit short, an empty path, an empty path of the
  // other photo, and that last field left out altogether. The empty field and the absent one are
  // separate cases because the tab count differs.
  for (const std::string& bad :
       {"resave\t5\t1\t0\t0000000000000001\t0000000000000001\t1\t0\t126\t" + sig + "\ta.jpg\tb.jpg\n",
        "resave\t5\t1\t0\t0000000000000001\t0000000000000001\t1\t168\t126\t" + sig.substr(1) + "\ta.jpg\tb.jpg\n",
        "resave\t5\t1\t0\t0000000000000001\t0000000000000001\t1\t168\t126\t" + sig + "\t\tb.jpg\n",
        "resave\t5\t1\t0\t0000000000000001\t0000000000000001\t1\t168\t126\t" + sig + "\ta.jpg\t\n",
        "resave\t5\t1\t0\t0000000000000001\t0000000000000001\t1\t168\t126\t" + sig + "\ta.jpg\n"}) {
    EXPECT_FALSE(parseCatalogue(head + bad + "end 2\n", rules).whole) << bad;
  }
}
