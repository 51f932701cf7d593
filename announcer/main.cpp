/*
 * Passes the command line to ovadop_main, whose result becomes the exit code.
 */
#include "ovadop.h"

int main(int argc, char** argv) { return ovadop_main(argc, argv); }
