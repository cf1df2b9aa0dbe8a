#include "names.h"

#include <array>
#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "text.h"

//
// The name patterns need literals, classes, \d and \s, groups with
// alternatives and the quantifiers ? * + {n} {n,m}. Matching is leftmost-first
// with greedy quantifiers, as in Perl-style engines. Two points differ from a
// byte-wise engine on purpose:
//  - \d is only 0-9 and \s only the ASCII blanks, whatever the locale;
//  - a quantifier after a multi-byte UTF-8 character applies to the whole
//    character, so "年?" makes 年 optional, not its last byte.

namespace {

struct Node;
using Seq = std::vector<Node>;

struct Node {
  enum Kind { Literal, Class, Group } kind = Literal;
  std::string literal;          // Literal: the bytes of one character
  std::bitset<256> set;         // Class
  std::vector<Seq> alts;        // Group: the alternatives
  int capture = -1;             // Group: capture index, -1 for (?:...)
  int min = 1, max = 1;         // repetition; max -1 is unbounded
};

struct Pattern {
  Seq root;
  int groups = 0;
};

std::bitset<256> digitSet() {
  std::bitset<256> s;
  for (int c = '0'; c <= '9'; ++c) s.set(static_cast<size_t>(c));
  return s;
}

std::bitset<256> spaceSet() {
  std::bitset<256> s;
  for (char c : std::string(" \t\n\v\f\r")) s.set(static_cast<unsigned char>(c));
  return s;
}

class Compiler {
 public:
  explicit Compiler(const std::string& src) : s_(src) {}

  bool compile(Pattern* out) {
    Group g;
    if (!alternatives(&g) || i_ != s_.size()) return false;
    out->root = g.alts.size() == 1 ? g.alts[0] : Seq{groupNode(std::move(g.alts), -1)};
    out->groups = groups_;
    return true;
  }

 private:
  struct Group {
    std::vector<Seq> alts;
  };

  static Node groupNode(std::vector<Seq> alts, int capture) {
    Node n;
    n.kind = Node::Group;
    n.alts = std::move(alts);
    n.capture = capture;
    return n;
  }

  bool alternatives(Group* g) {
    g->alts.emplace_back();
    while (i_ < s_.size() && s_[i_] != ')') {
      if (s_[i_] == '|') {
        ++i_;
        g->alts.emplace_back();
        continue;
      }
      Node n;
      if (!atom(&n) || !quantifier(&n)) return false;
      g->alts.back().push_back(std::move(n));
    }
    return true;
  }

  bool atom(Node* n) {
    char c = s_[i_];
    if (c == '(') {
      ++i_;
      int capture = -1;
      if (s_.compare(i_, 2, "?:") == 0) {
        i_ += 2;
      } else {
        capture = ++groups_;
      }
      Group g;
      if (!alternatives(&g) || i_ >= s_.size() || s_[i_] != ')') return false;
      ++i_;
      *n = groupNode(std::move(g.alts), capture);
      return true;
    }
    if (c == '[') return bracket(n);
    if (c == '\\') {
      ++i_;
      if (i_ >= s_.size()) return false;
      char e = s_[i_++];
      if (e == 'd' || e == 's') {
        n->kind = Node::Class;
        n->set = e == 'd' ? digitSet() : spaceSet();
      } else {
        n->literal = std::string(1, e);
      }
      return true;
    }
    if (c == '?' || c == '*' || c == '+' || c == '{' || c == ']' || c == '.' || c == '^' || c == '$') return false;
    // One whole UTF-8 character.
    size_t start = i_;
    char32_t cp;
    decodeUtf8(s_, i_, cp);
    n->literal = s_.substr(start, i_ - start);
    return true;
  }

  bool bracket(Node* n) {
    ++i_;  // '['
    n->kind = Node::Class;
    bool negate = i_ < s_.size() && s_[i_] == '^';
    if (negate) ++i_;
    bool first = true;
    while (i_ < s_.size() && (s_[i_] != ']' || first)) {
      first = false;
      int lo;
      if (s_[i_] == '\\') {
        if (i_ + 1 >= s_.size()) return false;
        char e = s_[i_ + 1];
        i_ += 2;
        if (e == 'd' || e == 's') {
          n->set |= e == 'd' ? digitSet() : spaceSet();
          continue;
        }
        lo = static_cast<unsigned char>(e);
      } else {
        lo = static_cast<unsigned char>(s_[i_++]);
      }
      if (lo >= 0x80) return false;  // classes of ASCII bytes only
      int hi = lo;
      if (i_ + 1 < s_.size() && s_[i_] == '-' && s_[i_ + 1] != ']') {
        hi = static_cast<unsigned char>(s_[i_ + 1]);
        i_ += 2;
        if (hi == '\\' || hi >= 0x80 || hi < lo) return false;
      }
      for (int b = lo; b <= hi; ++b) n->set.set(static_cast<size_t>(b));
    }
    if (i_ >= s_.size()) return false;
    ++i_;  // ']'
    if (negate) n->set.flip();
    return true;
  }

  bool number(int* out) {
    size_t start = i_;
    int v = 0;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9' && v < 1000) v = v * 10 + (s_[i_++] - '0');
    *out = v;
    return i_ > start;
  }

  bool quantifier(Node* n) {
    if (i_ >= s_.size()) return true;
    char c = s_[i_];
    if (c == '?') {
      n->min = 0, n->max = 1;
    } else if (c == '*') {
      n->min = 0, n->max = -1;
    } else if (c == '+') {
      n->min = 1, n->max = -1;
    } else if (c == '{') {
      ++i_;
      if (!number(&n->min)) return false;
      n->max = n->min;
      if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        if (!number(&n->max)) n->max = -1;
      }
      if (i_ >= s_.size() || s_[i_] != '}' || (n->max != -1 && n->max < n->min)) return false;
    } else {
      return true;
    }
    ++i_;
    // Lazy and possessive forms are not needed.
    return i_ >= s_.size() || (s_[i_] != '?' && s_[i_] != '+');
  }

  const std::string& s_;
  size_t i_ = 0;
  int groups_ = 0;
};

using Span = std::pair<int, int>;  // byte range of a capture; {-1, -1} when it took no part
using Cont = std::function<bool(size_t)>;

class Matcher {
 public:
  Matcher(const Pattern& p, const std::string& text) : p_(p), t_(text), caps_(static_cast<size_t>(p.groups) + 1) {}

  // Leftmost match; fills the captures (index 0 is the whole match).
  bool search(std::vector<Span>* caps) {
    for (size_t start = 0; start <= t_.size(); ++start) {
      std::fill(caps_.begin(), caps_.end(), Span{-1, -1});
      size_t end = 0;
      if (seq(p_.root, 0, start, [&](size_t e) {
            end = e;
            return true;
          })) {
        caps_[0] = {static_cast<int>(start), static_cast<int>(end)};
        *caps = caps_;
        return true;
      }
    }
    return false;
  }

 private:
  bool seq(const Seq& s, size_t k, size_t pos, const Cont& next) {
    if (k == s.size()) return next(pos);
    return repeat(s[k], 0, pos, [&](size_t p) { return seq(s, k + 1, p, next); });
  }

  // Greedy: one more repetition first, then stop once the minimum is reached.
  // Literals and classes repeat in a loop, so that a long run of blanks costs
  // no stack.
  bool repeat(const Node& n, int done, size_t pos, const Cont& next) {
    if (n.kind != Node::Group) {
      const size_t width = n.kind == Node::Literal ? n.literal.size() : 1;
      size_t count = 0;
      while ((n.max == -1 || count < static_cast<size_t>(n.max)) && single(n, pos + count * width)) ++count;
      for (;; --count) {
        if (count < static_cast<size_t>(n.min)) return false;
        if (next(pos + count * width)) return true;
        if (count == 0) return false;
      }
    }
    if (n.max == -1 || done < n.max) {
      bool ok = once(n, pos, [&](size_t p) {
        if (p == pos && done >= n.min) return false;  // an empty repetition cannot make progress
        return repeat(n, done + 1, p, next);
      });
      if (ok) return true;
    }
    return done >= n.min && next(pos);
  }

  bool single(const Node& n, size_t pos) const {
    if (pos > t_.size()) return false;
    if (n.kind == Node::Literal) return t_.compare(pos, n.literal.size(), n.literal) == 0;
    return pos < t_.size() && n.set.test(static_cast<unsigned char>(t_[pos]));
  }

  // One repetition of a group.
  bool once(const Node& n, size_t pos, const Cont& next) {
    for (const Seq& alt : n.alts) {
      bool ok = seq(alt, 0, pos, [&](size_t p) {
        if (n.capture < 0) return next(p);
        Span old = caps_[static_cast<size_t>(n.capture)];
        caps_[static_cast<size_t>(n.capture)] = {static_cast<int>(pos), static_cast<int>(p)};
        if (next(p)) return true;
        caps_[static_cast<size_t>(n.capture)] = old;
        return false;
      });
      if (ok) return true;
    }
    return false;
  }

  const Pattern& p_;
  const std::string& t_;
  std::vector<Span> caps_;
};

Pattern compileOrDie(const std::string& src) {
  Pattern p;
  if (!Compiler(src).compile(&p)) {
    std::fprintf(stderr, "bad name pattern: %s\n", src.c_str());
    std::abort();
  }
  return p;
}

// Group text, or false when the group took no part in the match.
bool groupText(const std::string& text, const std::vector<Span>& caps, int g, std::string* out) {
  if (g < 0 || static_cast<size_t>(g) >= caps.size() || caps[static_cast<size_t>(g)].first < 0) return false;
  const Span& s = caps[static_cast<size_t>(g)];
  *out = text.substr(static_cast<size_t>(s.first), static_cast<size_t>(s.second - s.first));
  return true;
}

struct datePattern {
  Pattern re;
  std::array<int, 6> order;  // groups of year, month, day, hour, minute, second; -1 counts as 0
};

const std::vector<datePattern>& namePatterns() {
  static const std::vector<datePattern> patterns = {
      {compileOrDie(R"((20\d{2})(\d{2})(\d{2})[_\- ](\d{2})(\d{2})(\d{2}))"), {1, 2, 3, 4, 5, 6}},
      {compileOrDie(R"((20\d{2})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2}))"), {1, 2, 3, 4, 5, 6}},
      {compileOrDie(R"((20\d{2})[-_](0[1-9]|1[0-2])[-_](0[1-9]|[12]\d|3[01])[-_ T]+([01]\d|2[0-3])[:.\-]?([0-5]\d)[:.\-]?([0-5]\d))"),
       {1, 2, 3, 4, 5, 6}},
      {compileOrDie(R"((20\d{2})[-_.](0[1-9]|1[0-2])[-_.](0[1-9]|[12]\d|3[01]))"), {1, 2, 3, -1, -1, -1}},
      {compileOrDie(R"((20\d{2})(0[1-9]|1[0-2])(0[1-9]|[12]\d|3[01]))"), {1, 2, 3, -1, -1, -1}},
  };
  return patterns;
}

}  // namespace

void initNamePatterns() { namePatterns(); }

bool atoiSmall(const std::string& text, int* out) {
  if (text.empty() || text.size() > 4) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

bool makeLocalTime(int year, int month, int day, int hour, int minute, int second, DateTime* out) {
  if (year < 1990 || year > 2035 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 60) {
    return false;
  }
  DateTime t;
  if (!makeLocal(year, month, day, hour, minute, second, &t)) return false;
  // Normalising moved the date: the day does not exist in its month, or a
  // leap second rolled into the next day.
  if (t.year != year || t.month != month || t.day != day) return false;
  *out = t;
  return true;
}

bool dateFromFileName(const std::string& name, DateTime* out) {
  for (const datePattern& p : namePatterns()) {
    std::vector<Span> caps;
    if (!Matcher(p.re, name).search(&caps)) continue;
    int v[6];
    bool ok = true;
    for (size_t k = 0; k < 6 && ok; ++k) {
      v[k] = 0;
      if (p.order[k] < 0) continue;
      std::string g;
      ok = groupText(name, caps, p.order[k], &g) && atoiSmall(g, &v[k]);
    }
    if (ok && makeLocalTime(v[0], v[1], v[2], v[3], v[4], v[5], out)) return true;
  }
  return false;
}

bool dateFromDirHint(const std::string& name, int* year, int* month) {
  static const Pattern folder = compileOrDie(R"((20\d{2})\s*年?\s*(\d{1,2})?\s*月?)");
  std::string s = trimSpace(name);
  std::vector<Span> caps;
  if (!Matcher(folder, s).search(&caps)) return false;
  std::string g;
  int y = 0;
  if (!groupText(s, caps, 1, &g) || !atoiSmall(g, &y) || y < 1990 || y > 2035) return false;
  int m = 0;
  if (groupText(s, caps, 2, &g) && !g.empty() && (!atoiSmall(g, &m) || m < 1 || m > 12)) m = 0;
  *year = y;
  *month = m;
  return true;
}
