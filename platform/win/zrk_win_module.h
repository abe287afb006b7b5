#pragma once
// Module services: paths of the running executable and of the library that
// holds a code address, and loading a library by absolute path beside the
// library of the caller (never through a search path).
#include <string>

// Full path of the running executable; empty when it cannot be read.
std::string zrk_win_executable_path();
// Full path of the executable or shared library that contains `address`;
// empty when the address belongs to no loaded file.
std::string zrk_win_module_path(const void* address);
// Folder part of a path (everything before the last "/"); "" without one.
std::string zrk_win_dirname(const std::string& path);
// File part of a path (everything after the last "/").
std::string zrk_win_basename(const std::string& path);

// Loads `file_name` from the folder of the library that contains
// `caller_address`. A file name with a "/" is refused. Null on failure;
// zrk_win_last_load_error() then tells why.
void* zrk_win_load_library_beside(const void* caller_address, const char* file_name);
// Loads a library by absolute path; relative paths are refused.
void* zrk_win_load_library_absolute(const char* path);
void* zrk_win_get_symbol(void* library, const char* name);
void zrk_win_free_library(void* library);
// Text of the last failed load or lookup of this thread.
std::string zrk_win_last_load_error();
