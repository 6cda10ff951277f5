// A seam for tests and benchmarks: sees every byte SendByte hands to the caller's side,
// whether or not a port is open, after the local echo.
#pragma once
#include <cstdint>

using SendCaptureHook = void (*)(uint8_t b);
void SetSendCapture(SendCaptureHook hook);   // null turns it off
