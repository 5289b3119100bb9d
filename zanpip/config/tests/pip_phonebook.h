/*
 * A RAS back-end for tests: enumEntries answers from an editable list, fails with enumError when
 * that is nonzero and counts its calls; dialing and entry lookups give fixed nonzero codes, and no
 * connections are ever listed.
 */
#pragma once
// The phonebook as the dial-up library's back-end answers it, from a list;
// nothing is dialled.
#include <string>
#include <vector>

#include "plat/ras.h"

namespace piptest {

class Phonebook : public plat::RasBackend {
 public:
  std::vector<std::string> entries{"Office line", "Home line"};
  plat::DWORD enumError = 0;
  int enumCalls = 0;

  plat::DWORD dial(const plat::RasDialExtensions*, const plat::RasDialParams&, plat::RASDIALFUNC1,
                   plat::HRASCONN&) override {
    return 623;
  }
  plat::DWORD enumConnections(std::vector<plat::RasConnection>& out) override {
    out.clear();
    return 0;
  }
  plat::DWORD connectStatus(plat::HRASCONN, plat::RasConnStatus&) override { return 6; }
  plat::DWORD hangUp(plat::HRASCONN) override { return 6; }
  plat::DWORD entryProperties(const std::string&, plat::RasEntry&) override { return 623; }
  plat::DWORD enumEntries(std::vector<std::string>& out) override {
    ++enumCalls;
    // On failure out is left untouched.
    if (enumError != 0) return enumError;
    out = entries;
    return 0;
  }
};

}  // namespace piptest
