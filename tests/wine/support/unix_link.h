// Unix symbolic links made from a test under Wine, as a player's file manager
// or a packaging script would leave them in the package.
#pragma once

#include <string>

// The unix path of a Windows path; empty when Wine cannot tell.
std::string unix_path(const std::wstring& windows_path);

// Makes link a unix symbolic link to target (both Windows paths), with the
// system's ln. True when the link exists afterwards.
bool make_unix_link(const std::wstring& target, const std::wstring& link);

// Removes the unix symbolic link link (a Windows path) itself, never what it
// leads to, with the system's rm. True when it is gone afterwards.
bool remove_unix_link(const std::wstring& link);
