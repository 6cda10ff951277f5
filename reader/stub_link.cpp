// Placeholder until the chat and music land; removed by their owner.
#include "reader/session/chat.h"
#include "reader/terminal/music.h"
void SysopChat() {}
void PlayMusic() {}
uint32_t MusicStep(uint8_t) { return 0; }
