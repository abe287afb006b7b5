#pragma once
// Folder services of the debug-image saver. Below the base folder nothing
// follows a symbolic link: each level is opened O_NOFOLLOW and must be a
// directory of the calling user, and sizing and emptying touch regular
// files only.
#include <stdint.h>

#include <string>

// Creates every missing level of path (mode 0700). 0, 0x80100006 for a null
// path, 0x80100009 when a level cannot be made.
int32_t TQLCreateFolderPath(const char* path);

// Opens (making missing levels 0700) the "/"-separated relative folder below
// the directory dir_fd. *out_fd gets a descriptor of the last level.
// 0x8010000D when a level is a link, not a directory or not the user's.
int32_t TQLOpenFolderBelow(int dir_fd, const std::string& relative, int* out_fd);

// Bytes of the regular files in the folder and its real subfolders.
int64_t TQLFolderSize(int dir_fd);
// Deletes the regular files in the folder and its real subfolders; the
// subfolders stay.
void TQLEmptyFolder(int dir_fd);

// A name usable as one path component: characters other than letters,
// digits, '-', '_' and '.' become '_', and so does a leading '.'.
std::string TQLSanitiseName(const char* name);
