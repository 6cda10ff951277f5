// The reader's main line: start-up, greeting and detection, the main menu, the exit
// procedure.
#pragma once

int LecternMain(int argc, char** argv);
void ReadLibraryDirectories();
bool DetectDesqview();
void GreetAndDetect();
[[noreturn]] void MainMenu();
void SessionExit();
