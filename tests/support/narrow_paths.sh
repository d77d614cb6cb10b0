#!/usr/bin/env bash
# Every path the program builds goes through runtime::PathFromUtf8 and Utf8FromPath. Windows
# reads a narrow name in its ANSI code page (mingw's libstdc++ byte by byte, as Latin-1), so a
# UTF-8 name such as 录音.mp3 names another file there. Two looks at the program's own folders
# (formats runtime audio recorder player app), not at the tests:
# - its sources, for .string() and .generic_string() of a path, which leave no trace in an
#   object file;
# - on a Windows build, its object files, for what only the types tell and a look at the text
#   cannot: a narrow string or literal made into a path (the implicit conversion in
#   absolute(name) or folder / name instantiates libstdc++'s path::_S_convert<char>), a file
#   stream opened by a narrow name, and the C library's and Win32's narrow file calls.
# Usage: narrow_paths.sh <source tree> [<nm> <Windows build tree>]
set -euo pipefail

src=$1
nm=${2:-}
build=${3:-}
folders=(formats runtime audio recorder player app)
[ -d "$src/app" ] || { echo "no source tree at $src"; exit 1; }
found=0
fault() { echo "$1"; found=$((found + 1)); }

# Outside comments only.
while IFS=: read -r file line code; do
  fault "$file:$line: a path's narrow text; use runtime::Utf8FromPath:$code"
done < <(cd "$src" && grep -rnP --include='*.cpp' --include='*.h' --include='*.c' \
  '^(?:(?!//).)*\.(?:generic_)?string\(\)' "${folders[@]}" || true)

if [ -n "$build" ]; then
  objects=()
  for folder in "${folders[@]}"; do
    [ -d "$build/$folder" ] || continue
    while IFS= read -r -d '' object; do objects+=("$object"); done \
      < <(find "$build/$folder" -path '*/CMakeFiles/*' -name '*.obj' -print0)
  done
  [ "${#objects[@]}" -gt 0 ] || { echo "no object files of the program in $build: build it first"; exit 1; }
  c_calls='fopen|freopen|_fsopen|_open|_sopen|_sopen_s|_creat|_stat|_stat32|_stat64|_stati64|_stat32i64|_stat64i32|_access|_access_s|_unlink|unlink|remove|rename|_mkdir|mkdir|_rmdir|rmdir|_chdir|chdir|_getcwd|getcwd|_fullpath|_findfirst|_findfirst64|_findfirsti64|_utime|_chmod|chmod|tmpnam'
  win32_calls='CreateFileA|OpenFile|_lopen|_lcreat|MoveFileA|MoveFileExA|MoveFileWithProgressA|ReplaceFileA|CopyFileA|CopyFileExA|DeleteFileA|CreateHardLinkA|CreateSymbolicLinkA|FindFirstFileA|FindFirstFileExA|GetFileAttributesA|GetFileAttributesExA|SetFileAttributesA|CreateDirectoryA|CreateDirectoryExA|RemoveDirectoryA|GetFullPathNameA|GetModuleFileNameA|GetCurrentDirectoryA|SetCurrentDirectoryA|GetTempPathA|GetTempFileNameA|GetShortPathNameA|GetLongPathNameA|LoadLibraryA|LoadLibraryExA|ShellExecuteA|ShellExecuteExA|SHGetFolderPathA|SHGetSpecialFolderPathA|PathFileExistsA|LoadImageA|PlaySoundA|sndPlaySoundA|mmioOpenA|mciSendStringA'
  for object in "${objects[@]}"; do
    symbols=$("$nm" -C "$object")
    name=${object#"$build"/}
    grep -q 'path::_S_convert<char>(' <<<"$symbols" &&
      fault "$name: a narrow string or literal made into a std::filesystem::path; use runtime::PathFromUtf8"
    grep -q 'path::_S_convert_loc(' <<<"$symbols" &&
      fault "$name: a narrow string made into a std::filesystem::path by a locale; use runtime::PathFromUtf8"
    grep -q 'basic_filebuf<char, std::char_traits<char> >::open(char const\*' <<<"$symbols" &&
      fault "$name: a file stream opened by a narrow name; open it by runtime::PathFromUtf8's path"
    for call in $(awk -v c="^($c_calls)\$" -v w="^__imp_($win32_calls)\$" \
        '$1 == "U" && ($2 ~ c || $2 ~ w) { sub(/^__imp_/, "", $2); print $2 }' <<<"$symbols" | sort -u); do
      fault "$name: $call takes a narrow name; use the wide call with runtime::PathFromUtf8's path"
    done
  done
  echo "looked at ${#objects[@]} object files of the program"
fi

[ "$found" -eq 0 ] || { echo "$found narrow path(s): Windows would read them in its ANSI code page"; exit 1; }
echo "no narrow paths"
