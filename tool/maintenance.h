// SHELVER's main line.
#pragma once

int ShelverMain(int argc, char** argv);
