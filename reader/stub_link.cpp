// Placeholder until the serial driver, drop files, chat and music land; removed by their owner.
#include "reader/link/port_table.h"
#include "reader/link/uart_driver.h"
#include "reader/session/chat.h"
#include "reader/session/dropfiles.h"
#include "reader/terminal/music.h"
void SerialInit() {}
void OpenPort(uint16_t, uint16_t& s, uint8_t, uint16_t) { s = OpenStatusNoUart; }
void ClosePort() {}
void SetBaudRate(int32_t) {}
void LowerDtr() {}
void RaiseDtr() {}
void ResetReceiveQueue() {}
void ResetTransmitQueue() {}
void UartInterrupt() {}
void SerialExit() {}
void OpenComPort(uint16_t, uint16_t& s) { s = OpenStatusNoUart; }
void ReadDoorSys() {}
void ReadDorinfo() {}
void SysopChat() {}
void PlayMusic() {}
uint32_t MusicStep(uint8_t) { return 0; }
