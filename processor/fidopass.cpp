#include "release.h"

bool release_netmail_attaches(const std::string&, const std::string&) { return true; }
bool netmail_names_passthru(const std::string&) { return false; }
void kill_fido_orphans() {}
