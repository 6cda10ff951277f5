// Placeholder until the maintenance tool lands; removed by its owner.
#include "tool/maintenance.h"
int ShelverMain(int, char**) { return 0; }
