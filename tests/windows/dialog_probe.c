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
