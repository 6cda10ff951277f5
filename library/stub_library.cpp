// Placeholder so the library builds before its modules land; removed by its owner.
