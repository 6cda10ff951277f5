// Placeholder until the book reader lands; removed by its owner.
#include "reader/books/menus.h"
void ListMenu() {}
void SearchMenu() {}
void ReadAtBookmark() {}
void EraseBookmark() {}
void LoadUserRecord() {}
void SaveBookmarks() {}
