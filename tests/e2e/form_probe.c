/* Prints what the user sees of the recorder's window under Wine, where its controls are no X
 * windows of their own: one line for the window, then one for each control from the top of the
 * stacking order down, as <class> TAB <text> TAB enabled|disabled TAB shown|hidden TAB its client
 * area on the screen as <left>,<top> <width>x<height>, in UTF-8.
 * Usage: form_probe.exe; exit status 1 when there is no such window. */
#include <stdio.h>
#include <windows.h>

static void Print(const wchar_t* text) {
  char utf8[1024];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
  if (n > 0) fputs(utf8, stdout);
}

static void Describe(HWND w) {
  wchar_t name[64] = L"", text[256] = L"";
  GetClassNameW(w, name, 64);
  GetWindowTextW(w, text, 256);
  Print(name);
  fputs("\t", stdout);
  Print(text);
  RECT client;
  GetClientRect(w, &client);
  POINT origin = {0, 0};
  ClientToScreen(w, &origin);
  printf("\t%s\t%s\t%ld,%ld %ldx%ld\n", IsWindowEnabled(w) ? "enabled" : "disabled",
         (GetWindowLongW(w, GWL_STYLE) & WS_VISIBLE) ? "shown" : "hidden", origin.x, origin.y,
         client.right, client.bottom);
}

int main(void) {
  HWND form = FindWindowW(L"LingyinForm", NULL);
  if (form == NULL) return 1;
  Describe(form);
  for (HWND c = GetWindow(form, GW_CHILD); c != NULL; c = GetWindow(c, GW_HWNDNEXT)) Describe(c);
  return 0;
}
