/*
 * Hands the command line to moxtp_main and exits with its result.
 */
#include "moxtp.h"

int main(int argc, char** argv) { return moxtp_main(argc, argv); }
