/*
 * Hands the command line to ShelverMain and returns its exit code.
 */
#include "tool/maintenance.h"

int main(int argc, char** argv) { return ShelverMain(argc, argv); }
