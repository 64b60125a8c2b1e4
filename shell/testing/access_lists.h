// Access lists for the tests of the folder rule.
#pragma once

#include <sys/acl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace avno::shell::testing {

// Gives `path` the access list `text` ("u::rwx,g::r-x,o::r-x,u:65534:rwx,m::rwx"), or with
// ACL_TYPE_DEFAULT the list that what is made in it starts from.
inline void set_access_list(const std::filesystem::path& path, const std::string& text, acl_type_t type = ACL_TYPE_ACCESS) {
  acl_t acl = acl_from_text(text.c_str());
  ASSERT_NE(acl, nullptr) << text;
  EXPECT_EQ(acl_set_file(path.c_str(), type, acl), 0) << path << ": " << std::strerror(errno);
  acl_free(acl);
}

}  // namespace avno::shell::testing
