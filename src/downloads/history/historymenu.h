#pragma once
// The entries of the history list's context menu, as FillMenuFromSpec (of the window's
// shared menu `pmeun`) takes them, and the names the history's commands go by.

#include "common/json/jsontree.h"

namespace historymenu {
inline constexpr char Copy[] = "listcopy";          // 复制链接
inline constexpr char ReopenVideo[] = "itemShowVide";  // 重新视频解析
inline constexpr char AddAgain[] = "listdown";      // 加入下载
inline constexpr char Reveal[] = "listopen";        // 浏览目录
inline constexpr char Refresh[] = "listret";        // 刷新列表
inline constexpr char Purge[] = "listClear";        // 初始化数据
inline constexpr char Tutorial[] = "listnote";      // 教程说明
} // namespace historymenu

// `selected`: how many record rows are selected (0 when the selected row is a day
// separator). `videoRecord`: the selected row's record came from a video page (it has a
// "videoUrl"); its download is reopened there instead of being added again.
JsonNode HistoryMenuEntries(int selected, bool videoRecord);
