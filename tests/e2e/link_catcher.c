/* Stands in for the browser the shell starts for a web address: appends its command line,
 * less its own name, as one UTF-8 line to opened.txt beside itself, and ends.
 * Usage: link_catcher.exe <words...> */
#include <string.h>
#include <windows.h>

int main(void) {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 1;
  wchar_t* slash = wcsrchr(path, L'\\');
  if (slash == NULL || (size_t)(slash - path) + 12 >= MAX_PATH) return 1;
  wcscpy(slash + 1, L"opened.txt");

  /* What follows the program's own name, quoted or not, on the command line. */
  const wchar_t* args = GetCommandLineW();
  if (*args == L'"') {
    args = wcschr(args + 1, L'"');
    args = args ? args + 1 : L"";
  } else {
    while (*args && *args != L' ') ++args;
  }
  while (*args == L' ') ++args;

  char line[4096];
  int len = WideCharToMultiByte(CP_UTF8, 0, args, -1, line, sizeof line - 1, NULL, NULL);
  if (len <= 0) return 1;
  line[len - 1] = '\n';
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written;
  WriteFile(file, line, (DWORD)len, &written, NULL);
  CloseHandle(file);
  return 0;
}
