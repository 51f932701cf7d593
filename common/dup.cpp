#include "dup.h"

int ck_stopdup(const std::string&) { return 0; }
