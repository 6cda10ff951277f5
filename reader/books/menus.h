// The book reader's entries from the main menu, and the user record.
#pragma once

void ListMenu();         // the list menu and browser
void SearchMenu();       // the list search
void ReadAtBookmark();   // continue reading at a bookmark
void EraseBookmark();
void LoadUserRecord();   // find or add the caller in USERS.DAT, load the bookmarks
void SaveBookmarks();    // from SessionExit
