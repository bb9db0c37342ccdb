#pragma once
// The path rules of the remote file-system service, apart from its sessions
// so they can be checked and fuzzed alone: a requested path resolved
// lexically inside a user's root, and the test that what exists of it on
// disk does not lead out of that root through a symbolic link.
#include <cstdint>
#include <string>
#include <string_view>

// full = root "/" the kept segments; last = the last kept one (empty: the root itself). "." and empty
// segments are dropped, ".." drops the one kept before it. 0; -1 a ".." above the root, a path over max
// bytes, or a full path the file calls would cut.
int vOduFilesystem_Path_Resolve(const char* root, const char* path, uint32_t max, std::string* full,
                                std::string_view* last);
// Whether the longest existing part of full, links resolved, is root (resolved) or lies below it. With
// follow false the last segment is not looked at (the request acts on it, not on where a link there leads).
// A dangling link on the way counts as leading out.
bool vOduFilesystem_Path_InsideOnDisk(const char* root, const char* full, bool follow);
