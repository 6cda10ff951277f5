// The reader's main line: start-up, greeting and detection, the main menu, the exit
// procedure.
#pragma once

int LecternMain(int argc, char** argv);
void ReadLibraryDirectories();
bool DetectDesqview();
void GreetAndDetect();
[[noreturn]] void MainMenu();
void SessionExit();

// The pieces of start-up, in the order LecternMain runs them.
void SetSessionStartValues();
// After the drop files: the node number where they give one, else the process id's.
void ChooseInstanceNumber();
// Saves the 1Ch vector and installs TimerTick, then puts SessionExit at the head of the
// exit chain.
void InstallSessionHooks();
