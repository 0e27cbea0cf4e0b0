// SPDX-License-Identifier: MIT
// Files and folders of the tests' own: made new in TMPDIR (or /tmp), read
// and written whole, listed and removed.
#ifndef FILES_H
#define FILES_H

#include <string>
#include <sys/types.h>
#include <vector>

// Makes an empty file of a new name and returns its path.
std::string temp_file(const std::string &stem);

// Makes an empty folder of a new name, mode 0700, and returns its path.
std::string temp_dir(const std::string &stem);

// Whole contents of a file, as bytes; throws where it cannot be read.
std::string read_file(const std::string &path);

// Writes text into the file at path, which is made with mode where given
// and must not exist then; false where it cannot.
bool write_file(const std::string &path, const std::string &text, mode_t mode = 0);

// The names in a folder, sorted; none where it cannot be read.
std::vector<std::string> names_in(const std::string &dir);

// The names in a folder, which is then removed with them.
std::vector<std::string> remove_dir(const std::string &dir);

#endif
