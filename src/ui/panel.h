// The main panel's fixed texts and sizes (logical pixels).
#pragma once

#include <chrono>

#include "ui/style.h"

namespace ui {

inline constexpr std::chrono::milliseconds REDRAW_INTERVAL{200};

inline constexpr const char* HEADING_TEXT = "Велтар сервер";
inline constexpr const char* ADDRESS_LABEL = "IP этого компьютера:";
inline constexpr const char* STATE_CONNECTED = "Телефон подключён";
inline constexpr const char* STATE_WAITING = "Ожидание подключения...";
inline constexpr const char* STATE_STOPPED = "Сервер остановлен";
inline constexpr const char* BUTTON_START = "▶ Запустить сервер";
inline constexpr const char* BUTTON_STOP = "⏸ Остановить сервер";

inline constexpr float LARGE_GAP = 8.0f;
inline constexpr float SMALL_GAP = 4.0f;
inline constexpr float SEPARATOR_SLOT = 6.0f;
inline constexpr float DOT_SQUARE = 12.0f;
inline constexpr float DOT_RADIUS = 6.0f;
inline constexpr float BUTTON_HEIGHT = 40.0f;
inline constexpr ImU32 CONNECTED_COLOUR = rgb(76, 175, 80);
inline constexpr ImU32 NOT_CONNECTED_COLOUR = rgb(255, 87, 34);

}  // namespace ui
