#include "reader/session/startup.h"

int main(int argc, char** argv) { return LecternMain(argc, argv); }
