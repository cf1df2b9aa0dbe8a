/* A small Windows program that the Wine tests use to look at and drive the
 * dialogs of another program on the same desktop.
 *
 *   dialog_probe wait TEXT SECONDS    waits until a visible top-level window
 *                                     shows TEXT (in its caption or in one of
 *                                     its controls); prints the window's caption
 *                                     and control texts, one a line
 *   dialog_probe click TEXT ID        presses the button ID (1 OK, 2 Cancel,
 *                                     6 Yes, 7 No) of that window
 *   dialog_probe settext TEXT VALUE   puts VALUE into the window's edit box
 *   dialog_probe glyphs FONT TEXT     draws each distinct non-ASCII character
 *                                     of TEXT in FONT: "message" or "caption"
 *                                     for the message-box or caption font of
 *                                     the system, otherwise the face of a
 *                                     dialog template at 8 points; prints
 *                                     the counts and succeeds when at least
 *                                     two characters were drawn and no two
 *                                     draw the same picture or none at all (a
 *                                     font without them draws one box, or
 *                                     nothing, for each)
 *
 * Texts are UTF-8 on the command line and on standard output. Exit code 0 on
 * success, 1 when no such window was found, 2 on a usage error. */

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

struct search {
  const wchar_t *text;
  HWND found;
  HWND edit;
};

static int contains(HWND w, const wchar_t *text, wchar_t *buf, int size) {
  buf[0] = 0;
  GetWindowTextW(w, buf, size);
  return wcsstr(buf, text) != NULL;
}

static BOOL CALLBACK childMatches(HWND child, LPARAM lp) {
  struct search *s = (struct search *)lp;
  wchar_t buf[2048];
  if (contains(child, s->text, buf, 2048)) {
    s->found = GetAncestor(child, GA_ROOT);
    return FALSE;
  }
  return TRUE;
}

static BOOL CALLBACK topMatches(HWND top, LPARAM lp) {
  struct search *s = (struct search *)lp;
  wchar_t buf[2048];
  if (!IsWindowVisible(top)) return TRUE;
  if (contains(top, s->text, buf, 2048)) {
    s->found = top;
    return FALSE;
  }
  EnumChildWindows(top, childMatches, lp);
  return s->found == NULL;
}

static HWND findWindowShowing(const wchar_t *text) {
  struct search s = {text, NULL, NULL};
  EnumWindows(topMatches, (LPARAM)&s);
  return s.found;
}

static void printUtf8(const wchar_t *w) {
  char out[8192];
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, out, sizeof out, NULL, NULL);
  DWORD written;
  if (n > 1) WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out, (DWORD)(n - 1), &written, NULL);
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "\n", 1, &written, NULL);
}

static BOOL CALLBACK printChild(HWND child, LPARAM lp) {
  wchar_t buf[2048];
  (void)lp;
  buf[0] = 0;
  if (GetWindowTextW(child, buf, 2048) > 0) printUtf8(buf);
  return TRUE;
}

static BOOL CALLBACK findEdit(HWND child, LPARAM lp) {
  struct search *s = (struct search *)lp;
  wchar_t cls[64];
  GetClassNameW(child, cls, 64);
  if (_wcsicmp(cls, L"Edit") == 0) {
    s->edit = child;
    return FALSE;
  }
  return TRUE;
}

/* FNV-1a over the pixels: equal drawings give equal hashes. */
static unsigned long long hashPixels(const unsigned char *p, size_t n) {
  unsigned long long h = 1469598103934665603ULL;
  size_t i;
  for (i = 0; i < n; i++) h = (h ^ p[i]) * 1099511628211ULL;
  return h;
}

/* The font that a window of another process uses cannot be asked for (GDI
 * handles belong to one process), so it is made the way the system makes it:
 * message boxes and captions take theirs from the system metrics, dialogs
 * their template's face and size. */
static HFONT dialogFont(HDC dc, const wchar_t *name) {
  int message = wcscmp(name, L"message") == 0;
  if (message || wcscmp(name, L"caption") == 0) {
    NONCLIENTMETRICSW ncm;
    ZeroMemory(&ncm, sizeof ncm);
    ncm.cbSize = sizeof ncm;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, ncm.cbSize, &ncm, 0)) return NULL;
    return CreateFontIndirectW(message ? &ncm.lfMessageFont : &ncm.lfCaptionFont);
  }
  return CreateFontW(-MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                     DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, PROOF_QUALITY, FF_DONTCARE, name);
}

static int checkGlyphs(const wchar_t *fontName, const wchar_t *text) {
  enum { SIDE = 64, MAXCHARS = 256 };
  HDC dc = CreateCompatibleDC(NULL);
  HFONT font = dc ? dialogFont(dc, fontName) : NULL;
  BITMAPINFO bi;
  ZeroMemory(&bi, sizeof bi);
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = SIDE;
  bi.bmiHeader.biHeight = -SIDE;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void *bits = NULL;
  HBITMAP bmp = dc ? CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, NULL, 0) : NULL;
  if (!font || !bmp || !bits) {
    printUtf8(L"no font or no drawing surface");
    return 1;
  }
  HGDIOBJ oldBmp = SelectObject(dc, bmp);
  HGDIOBJ oldFont = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  PatBlt(dc, 0, 0, SIDE, SIDE, WHITENESS);
  GdiFlush();
  const size_t size = SIDE * SIDE * 4;
  unsigned long long blank = hashPixels((const unsigned char *)bits, size);

  wchar_t seen[MAXCHARS];
  unsigned long long hashes[MAXCHARS];
  int n = 0, bad = 0, i, j;
  for (i = 0; text[i] && n < MAXCHARS; i++) {
    wchar_t c = text[i];
    if (c < 0x80) continue;
    for (j = 0; j < n && seen[j] != c; j++) {}
    if (j < n) continue;
    PatBlt(dc, 0, 0, SIDE, SIDE, WHITENESS);
    TextOutW(dc, 4, 4, &c, 1);
    GdiFlush();
    seen[n] = c;
    hashes[n] = hashPixels((const unsigned char *)bits, size);
    int same = hashes[n] == blank;
    for (j = 0; j < n && !same; j++) same = hashes[j] == hashes[n];
    bad += same;
    n++;
  }
  SelectObject(dc, oldFont);
  SelectObject(dc, oldBmp);
  DeleteObject(font);
  DeleteObject(bmp);
  DeleteDC(dc);

  wchar_t line[128];
  _snwprintf(line, 128, L"%d characters, %d drawn blank or like another", n, bad);
  line[127] = 0;
  printUtf8(line);
  return n >= 2 && bad == 0 ? 0 : 1;
}

int wmain(int argc, wchar_t **argv) {
  if (argc < 4) return 2;
  const wchar_t *cmd = argv[1];
  const wchar_t *text = argv[2];
  if (wcscmp(cmd, L"wait") == 0) {
    DWORD until = GetTickCount() + (DWORD)(_wtof(argv[3]) * 1000);
    for (;;) {
      HWND w = findWindowShowing(text);
      if (w) {
        wchar_t buf[2048];
        buf[0] = 0;
        GetWindowTextW(w, buf, 2048);
        printUtf8(buf);
        EnumChildWindows(w, printChild, 0);
        return 0;
      }
      if ((LONG)(GetTickCount() - until) >= 0) return 1;
      Sleep(200);
    }
  }
  if (wcscmp(cmd, L"glyphs") == 0) return checkGlyphs(argv[2], argv[3]);
  HWND w = findWindowShowing(text);
  if (!w) return 1;
  if (wcscmp(cmd, L"click") == 0) {
    int id = _wtoi(argv[3]);
    PostMessageW(w, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(w, id));
    return 0;
  }
  if (wcscmp(cmd, L"settext") == 0) {
    struct search s = {text, w, NULL};
    EnumChildWindows(w, findEdit, (LPARAM)&s);
    if (!s.edit) return 1;
    SendMessageW(s.edit, WM_SETTEXT, 0, (LPARAM)argv[3]);
    return 0;
  }
  return 2;
}
