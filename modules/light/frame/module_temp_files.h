#pragma once
// Restored model and gallery files in the temporary folder: each made
// exclusively under a name of its own, so that modules of other processes
// sharing the folder never write into one another's file, and removed once
// the module that made it is done.
#include <stdint.h>

#include <string>

// 0 when the folder is one this user alone can write into: a folder (not a
// link) owned by this user, writable by neither group nor others. A missing
// folder is made (one level, 0700) first. MODU_ERR_TEMP_DIR otherwise.
int32_t CheckPrivateFolder(const std::string& folder);

// Writes size bytes to a new file <folder>/<prefix><moduleId>_XXXXXX<suffix>
// (XXXXXX unique, created exclusively with mode 0600) after CheckPrivateFolder.
// The file belongs to owner (the module's path buffer): its previous file
// is removed, and RemoveTempFile(owner) removes this one. *name gets the
// file's name. 0; MODU_ERR_TEMP_DIR; MODU_ERR_OPEN when the name would pass
// limit characters or the file cannot be made or written.
int32_t WriteTempFile(const std::string& folder, const std::string& prefix, int32_t moduleId,
                      const std::string& suffix, const void* data, uint64_t size,
                      size_t limit, const void* owner, std::string* name);

// Removes the file WriteTempFile made for owner, if any.
void RemoveTempFile(const void* owner);
