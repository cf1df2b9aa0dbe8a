#include "copies.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <tuple>

#include "platform.h"
#include "text.h"

namespace {

constexpr size_t kCompareChunk = 64 * 1024;

// Fills buf with up to n bytes, fewer only at the end of the file.
bool readFull(platform::InputFile& f, char* buf, size_t n, size_t* got) {
  *got = 0;
  while (*got < n) {
    size_t k = 0;
    if (f.read(buf + *got, n - *got, &k).failed()) return false;
    if (k == 0) break;
    *got += k;
  }
  return true;
}

// Whether the files at a and b hold the same `size` bytes and nothing more.
// Reads each at most size + 1 bytes, a chunk at a time, and stops at the
// first difference; a file that cannot be read counts as different.
bool sameBytes(const std::string& a, const std::string& b, int64_t size, int64_t* bytesRead) {
  platform::InputFile fa, fb;
  if (fa.open(a).failed() || fb.open(b).failed()) return false;
  std::vector<char> ba(kCompareChunk), bb(kCompareChunk);
  int64_t left = size;
  while (left > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(left, kCompareChunk));
    size_t ga = 0, gb = 0;
    if (!readFull(fa, ba.data(), want, &ga) || !readFull(fb, bb.data(), want, &gb)) return false;
    *bytesRead += static_cast<int64_t>(ga + gb);
    if (ga != want || gb != want || std::memcmp(ba.data(), bb.data(), want) != 0) return false;
    left -= static_cast<int64_t>(want);
  }
  // Both must end here: a file that grew since its size was read is not the other.
  size_t ga = 0, gb = 0;
  if (!readFull(fa, ba.data(), 1, &ga) || !readFull(fb, bb.data(), 1, &gb)) return false;
  *bytesRead += static_cast<int64_t>(ga + gb);
  return ga == 0 && gb == 0;
}

// Whether a should stand for the photo rather than b (a before b in scan order).
bool standsBefore(const Photo& a, const Photo& b) {
  int ra = takenSourceRank(a.TakenSource), rb = takenSourceRank(b.TakenSource);
  if (ra != rb) return ra < rb;
  if (a.TakenAt.before(b.TakenAt)) return true;
  if (b.TakenAt.before(a.TakenAt)) return false;
  return a.Index < b.Index;
}

using ContentKey = std::tuple<int64_t, uint64_t, uint64_t>;

// For every photo that a remembered set still describes, the number of that set.
std::vector<int> vouchedSets(const PhotoList& photos, const std::vector<CataloguedCopies>& remembered) {
  std::map<std::string, size_t> byPath;
  for (size_t i = 0; i < photos.size(); ++i) byPath.emplace(photos[i]->RelPath, i);
  std::vector<int> set(photos.size(), -1);
  for (size_t s = 0; s < remembered.size(); ++s) {
    const CataloguedCopies& r = remembered[s];
    for (const CataloguedCopies::Member& m : r.Members) {
      auto it = byPath.find(m.RelPath);
      if (it == byPath.end()) continue;
      const Photo& p = *photos[it->second];
      if (p.HashesRead && p.Size == r.Size && p.HeadHash == r.HeadHash && p.TailHash == r.TailHash &&
          p.ModTime == m.ModTime && p.ModTimeNs == m.ModTimeNs) {
        set[it->second] = static_cast<int>(s);
      }
    }
  }
  return set;
}

}  // namespace

PhotoList findCopies(PhotoList photos, const std::vector<CataloguedCopies>& remembered, CopyReport* report) {
  CopyReport local;
  CopyReport& rep = report ? *report : local;
  rep = CopyReport();

  std::map<ContentKey, std::vector<size_t>> candidates;
  for (size_t i = 0; i < photos.size(); ++i) {
    const Photo& p = *photos[i];
    if (p.HashesRead && p.Size > 0) candidates[ContentKey(p.Size, p.HeadHash, p.TailHash)].push_back(i);
  }
  const std::vector<int> vouch = vouchedSets(photos, remembered);

  // standing[i]: the photo that file i is a copy of, or i itself.
  std::vector<size_t> standing(photos.size());
  for (size_t i = 0; i < photos.size(); ++i) standing[i] = i;
  std::vector<const std::pair<const ContentKey, std::vector<size_t>>*> sets;
  for (const auto& kv : candidates) {
    if (kv.second.size() >= 2) sets.push_back(&kv);
  }

  // Files with one content, each class in scan order, then who stands for it.
  auto resolve = [&](size_t s, CopyReport& r) {
    const int64_t size = std::get<0>(sets[s]->first);
    std::vector<std::vector<size_t>> classes;
    for (size_t f : sets[s]->second) {
      std::vector<size_t>* home = nullptr;
      if (vouch[f] >= 0) {
        for (size_t k = 0; !home && k < classes.size(); ++k) {
          for (size_t m : classes[k]) {
            if (vouch[m] == vouch[f]) home = &classes[k];
          }
        }
        if (home) ++r.vouched;
      }
      for (size_t k = 0; !home && k < classes.size(); ++k) {
        ++r.compared;
        if (sameBytes(photos[classes[k][0]]->AbsPath, photos[f]->AbsPath, size, &r.bytesRead)) home = &classes[k];
      }
      if (home) {
        home->push_back(f);
      } else {
        classes.push_back({f});
      }
    }
    for (const auto& c : classes) {
      size_t best = c[0];
      for (size_t m : c) {
        if (standsBefore(*photos[m], *photos[best])) best = m;
      }
      for (size_t m : c) standing[m] = best;
    }
  };
  // A set whose files an earlier run vouches for all together needs no read.
  std::vector<size_t> toRead;
  for (size_t s = 0; s < sets.size(); ++s) {
    const std::vector<size_t>& files = sets[s]->second;
    bool allVouched = vouch[files[0]] >= 0;
    for (size_t f : files) allVouched = allVouched && vouch[f] == vouch[files[0]];
    if (allVouched) {
      resolve(s, rep);
    } else {
      toRead.push_back(s);
    }
  }
  // The other sets are independent, so workers take them in turn; each writes
  // only the standing entries of its own files and its own report.
  const int workers = std::max(1, std::min(platform::cpuCount(), static_cast<int>(toRead.size())));
  std::vector<CopyReport> part(static_cast<size_t>(workers));
  std::atomic<size_t> next{0};
  if (!toRead.empty()) {
    platform::runWorkers(workers, [&](int worker) {
      for (size_t k = next++; k < toRead.size(); k = next++) resolve(toRead[k], part[static_cast<size_t>(worker)]);
    });
  }
  for (const CopyReport& r : part) {
    rep.compared += r.compared;
    rep.vouched += r.vouched;
    rep.bytesRead += r.bytesRead;
  }

  PhotoList out;
  out.reserve(photos.size());
  std::vector<Photo*> kept(photos.size(), nullptr);
  for (size_t i = 0; i < photos.size(); ++i) {
    if (standing[i] == i) kept[i] = photos[i].get();
  }
  for (size_t i = 0; i < photos.size(); ++i) {
    if (standing[i] == i) continue;
    const Photo& c = *photos[i];
    kept[standing[i]]->Copies.push_back(PhotoCopy{c.RelPath, c.ModTime, c.ModTimeNs});
    ++rep.copies;
  }
  for (size_t i = 0; i < photos.size(); ++i) {
    if (standing[i] != i) continue;
    photos[i]->Index = static_cast<int32_t>(out.size() + 1);
    out.push_back(std::move(photos[i]));
  }
  return out;
}

CataloguedCopies cataloguedCopies(const Photo& photo) {
  CataloguedCopies r;
  if (photo.Copies.empty()) return r;
  r.Size = photo.Size;
  r.HeadHash = photo.HeadHash;
  r.TailHash = photo.TailHash;
  r.Members.push_back({photo.RelPath, photo.ModTime, photo.ModTimeNs});
  for (const PhotoCopy& c : photo.Copies) r.Members.push_back({c.RelPath, c.ModTime, c.ModTimeNs});
  return r;
}

std::string copiesSummaryLine(int copies) {
  if (copies <= 0) return "";
  return format("  另有 %d 个文件与其他照片完全相同，相册中各只显示一次\n", copies);
}
