/* A small Windows program that the Wine tests use to follow the links of an
 * album page the way Windows itself turns a file: link into a path: each
 * href and src is combined with the page's own file URL by UrlCombineW and
 * the result turned into a path by PathCreateFromUrlW, the shell functions
 * that Internet Explorer's file handling rests on.
 *
 *   link_check PAGE [MIN]   checks every href and src of PAGE, and the
 *                           target of a refresh (content="5;url=..."); in-page
 *                           anchors (#id) are left out. Prints one line
 *                           "dead: LINK -> PATH" for each link whose file does
 *                           not exist, then a count. Fails when any link is
 *                           dead or when fewer than MIN links (default 1)
 *                           were checked.
 *   link_check FOLDER [MIN] the same for every *.html file below FOLDER.
 *
 * A link to another page with a fragment (page.html#p7) counts as dead
 * unless that page holds the element id="p7": the album escapes a '#' of a
 * name as %23, so a '#' it writes always starts a fragment.
 *
 * The page is read as UTF-8 with double-quoted attribute values, as the album
 * writes it. Output is UTF-8. Exit code 0 when every link leads to a file, 1
 * when one does not or too few were found, 2 on a usage or read error. */

#include <windows.h>
#include <shlwapi.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

enum { kUrlMax = 8192 };

static void printWide(const wchar_t *w) {
  char buf[4 * kUrlMax];
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, buf, sizeof buf, NULL, NULL);
  if (n > 0) fputs(buf, stdout);
}

static int readAll(const wchar_t *path, char **out, size_t *len) {
  HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  DWORD size, got;
  if (f == INVALID_HANDLE_VALUE) return 0;
  size = GetFileSize(f, NULL);
  *out = (char *)malloc(size + 1);
  if (size == INVALID_FILE_SIZE || !*out || !ReadFile(f, *out, size, &got, NULL) || got != size) {
    CloseHandle(f);
    return 0;
  }
  CloseHandle(f);
  (*out)[size] = 0;
  *len = size;
  return 1;
}

/* The value's HTML entities, as the page writer makes them, turned back into
 * characters, then the whole value into UTF-16. */
static int attributeValue(const char *v, size_t n, wchar_t *out, int size) {
  static const struct { const char *entity; char c; } entities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
  char buf[4 * kUrlMax];
  size_t i = 0, k = 0, e;
  while (i < n && k + 1 < sizeof buf) {
    int matched = 0;
    for (e = 0; e < sizeof entities / sizeof entities[0]; ++e) {
      size_t m = strlen(entities[e].entity);
      if (n - i >= m && memcmp(v + i, entities[e].entity, m) == 0) {
        buf[k++] = entities[e].c;
        i += m;
        matched = 1;
        break;
      }
    }
    if (!matched) buf[k++] = v[i++];
  }
  buf[k] = 0;
  return MultiByteToWideChar(CP_UTF8, 0, buf, -1, out, size) > 0;
}

/* Combines link with the page's URL and looks for the file; *path receives
 * the path, or the combined URL when no path could be made. */
static int resolves(const wchar_t *pageURL, const wchar_t *link, wchar_t *path, DWORD size) {
  wchar_t combined[kUrlMax];
  DWORD n = kUrlMax, attrs;
  if (FAILED(UrlCombineW(pageURL, link, combined, &n, 0))) {
    wcsncpy(path, link, size - 1);
    path[size - 1] = 0;
    return 0;
  }
  n = size;
  if (FAILED(PathCreateFromUrlW(combined, path, &n, 0))) {
    wcsncpy(path, combined, size - 1);
    path[size - 1] = 0;
    return 0;
  }
  attrs = GetFileAttributesW(path);
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

/* Whether the page file at path holds an element with this id. */
static int holdsId(const wchar_t *path, const char *id, size_t n) {
  char *text = NULL, want[512];
  size_t len = 0;
  int found;
  if (n + 6 >= sizeof want || !readAll(path, &text, &len)) return 0;
  memcpy(want, " id=\"", 5);
  memcpy(want + 5, id, n);
  want[5 + n] = '"';
  want[6 + n] = 0;
  found = strstr(text, want) != NULL;
  free(text);
  return found;
}

static long checked = 0, anchors = 0, dead = 0;

/* Checks every link of the page at full (a full path). */
static int checkPage(const wchar_t *full) {
  wchar_t pageURL[kUrlMax];
  DWORD urlLen = kUrlMax;
  char *page = NULL;
  size_t len = 0, i;
  static const char *const names[] = {" href=\"", " src=\"", ";url="};

  if (FAILED(UrlCreateFromPathW(full, pageURL, &urlLen, 0)) || !readAll(full, &page, &len)) return 0;
  for (i = 0; i < len; ++i) {
    size_t a;
    for (a = 0; a < 3; ++a) {
      size_t m = strlen(names[a]);
      const char *value, *end, *hash;
      wchar_t link[kUrlMax], path[kUrlMax] = L"";
      int ok;
      if (len - i < m || memcmp(page + i, names[a], m) != 0) continue;
      value = page + i + m;
      end = memchr(value, '"', len - (size_t)(value - page));
      if (!end) break;
      i = (size_t)(end - page);
      if (value < end && *value == '#') {
        ++anchors;
        break;
      }
      ++checked;
      hash = memchr(value, '#', (size_t)(end - value));
      ok = attributeValue(value, (size_t)((hash ? hash : end) - value), link, kUrlMax) &&
           resolves(pageURL, link, path, kUrlMax);
      if (ok && hash) ok = holdsId(path, hash + 1, (size_t)(end - hash - 1));
      if (!ok) {
        ++dead;
        fputs("dead: ", stdout);
        fwrite(value, 1, (size_t)(end - value), stdout);
        fputs(" -> ", stdout);
        printWide(path);
        fputs(hash && path[0] ? " (no such anchor there, or no such file)\n" : "\n", stdout);
      }
      break;
    }
  }
  free(page);
  return 1;
}

/* Checks every *.html file below dir. */
static int checkFolder(const wchar_t *dir) {
  wchar_t pattern[MAX_PATH * 4], path[MAX_PATH * 4];
  WIN32_FIND_DATAW d;
  HANDLE h;
  int ok = 1;
  _snwprintf(pattern, MAX_PATH * 4, L"%ls\\*", dir);
  h = FindFirstFileW(pattern, &d);
  if (h == INVALID_HANDLE_VALUE) return 0;
  do {
    size_t n = wcslen(d.cFileName);
    if (wcscmp(d.cFileName, L".") == 0 || wcscmp(d.cFileName, L"..") == 0) continue;
    _snwprintf(path, MAX_PATH * 4, L"%ls\\%ls", dir, d.cFileName);
    if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      ok = checkFolder(path) && ok;
    } else if (n > 5 && _wcsicmp(d.cFileName + n - 5, L".html") == 0) {
      ok = checkPage(path) && ok;
    }
  } while (FindNextFileW(h, &d));
  FindClose(h);
  return ok;
}

int wmain(int argc, wchar_t **argv) {
  wchar_t full[MAX_PATH * 4];
  DWORD attrs;
  long min = 1;
  int read;

  _setmode(_fileno(stdout), _O_BINARY); /* lines end in \n, as the checks read them */
  if (argc < 2 || argc > 3) {
    fputs("usage: link_check PAGE|FOLDER [MIN]\n", stderr);
    return 2;
  }
  if (argc == 3) min = wcstol(argv[2], NULL, 10);
  attrs = GetFullPathNameW(argv[1], MAX_PATH * 4, full, NULL) ? GetFileAttributesW(full) : INVALID_FILE_ATTRIBUTES;
  read = attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY ? checkFolder(full) : checkPage(full));
  if (!read) {
    fputs("link_check: the page cannot be read\n", stderr);
    return 2;
  }
  printf("%ld links checked, %ld dead, %ld in-page anchors left out\n", checked, dead, anchors);
  if (checked < min) {
    printf("fewer links than the %ld expected\n", min);
    return 1;
  }
  return dead == 0 ? 0 : 1;
}
