#pragma once
// The album: year, month, place and festival groups, identities, statistics.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "datetime.h"
#include "photo.h"

struct Group {
  std::string ID;
  std::string Kind;  // "year", "month", "location", "festival"
  std::string Key;
  std::string Title;
  std::string Sub;
  std::string Tag;
  std::vector<Photo*> Photos;  // display order (sortPhotos)
  DateTime Start;
  DateTime End;
  bool HasDates = false;
};

struct AlbumStats {
  int32_t Total = 0;
  int32_t WithExif = 0;
  int32_t WithGPS = 0;
  int32_t NoGPS = 0;
  int32_t WithThumb = 0;
  DateTime MinDate;
  DateTime MaxDate;
  std::map<std::string, int32_t> SourceCtr;  // ordered by key bytes
  int32_t Cameras = 0;
  int64_t TotalBytes = 0;
};

struct Album {
  std::string Root;
  std::string OutDir;
  std::vector<Photo*> Photos;  // the catalogue's order; the records are not owned
  std::vector<Group*> YearGroups;
  std::vector<Group*> MonthGroups;
  std::vector<Group*> LocGroups;
  std::vector<Group*> FestGroups;
  std::vector<int32_t> Years;
  AlbumStats Stats;

  // Owns every group referenced from the four lists.
  std::vector<std::unique_ptr<Group>> OwnedGroups;
  Group* newGroup();

  void computeStats();
};

// Never fails. The album refers to the records in photos, which must outlive it.
std::unique_ptr<Album> buildAlbum(const std::string& root, const std::string& outDir,
                                  const std::vector<Photo*>& photos);
void sortPhotos(std::vector<Photo*>& list);

std::string sanitizeID(const std::string& s);
void extendGroupRange(Group& g, const DateTime& t);
void ensureUniqueIDs(const std::vector<std::vector<Group*>*>& lists);

// Place groups and festival groups (steps 4 and 5 of buildAlbum).
void buildLocationGroups(Album& album);
void buildFestivalGroups(Album& album);
