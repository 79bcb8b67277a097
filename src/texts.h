// Every text the receiver shows, in one place.
#pragma once

inline constexpr const char* WINDOW_TITLE = "Велтар сервер";  // also the panel's heading
inline constexpr const char* ADDRESS_LABEL = "IP этого компьютера:";
inline constexpr const char* BUTTON_START = "▶ Запустить сервер";
inline constexpr const char* BUTTON_STOP = "⏸ Остановить сервер";
// The state row.
inline constexpr const char* STATE_CONNECTED = "Телефон подключён";
// The status line; the state row shows the same words for a stopped and a
// waiting server.
inline constexpr const char* STATUS_STOPPED = "Сервер остановлен";
inline constexpr const char* STATUS_WAITING = "Ожидание подключения...";
inline constexpr const char* STATUS_START_FAILED_PREFIX = "Ошибка запуска: ";
inline constexpr const char* STATUS_PHONE_PREFIX = "Телефон подключён: ";
inline constexpr const char* STATUS_ACCEPTED_PREFIX = "✓ Принят: ";
inline constexpr const char* STATUS_KEYBOARD_FAILED_PREFIX = "Ошибка клавиатуры: ";
// The refusal message of a second copy.
inline constexpr const char* REFUSAL_TEXT = "Приложение уже запущено!\nЗакройте предыдущее окно.";
inline constexpr const char* REFUSAL_CAPTION = "Vantor Receiver";
