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
// After the keyboard-failure prefix; the system's own words follow in brackets.
inline constexpr const char* KEYBOARD_UNAVAILABLE = "ввод клавиш недоступен";
inline constexpr const char* KEYBOARD_NOT_ALL_SENT = "введены не все нажатия";
inline constexpr const char* KEYBOARD_INVALID_TEXT = "код содержит нулевой байт";
inline constexpr const char* KEYBOARD_INVALID_UTF8 = "код не в кодировке UTF-8";
inline constexpr const char* KEYBOARD_NOT_ALLOWED =
    "рабочий стол не разрешил ввод клавиш, коды для его окон не вводятся; чтобы спросить снова, "
    "остановите и запустите сервер";
// After a keyboard failure inside a code: how much of it went, that no Enter
// followed (the form was not submitted), and the code to copy.
inline constexpr const char* TYPED_PART_BEFORE = "; введено ";
inline constexpr const char* TYPED_PART_OF = " из ";
inline constexpr const char* TYPED_PART_AFTER = " символов, Enter не нажат: ";
// While the desktop's consent dialog is open after Start.
inline constexpr const char* STATUS_ASKING_DESKTOP =
    "Рабочий стол спрашивает разрешение на ввод клавиш: разрешите его в окне рабочего стола";
// A code that was not typed: the prefix, why, then ": " and the code, so that it
// can be copied from the status line.
inline constexpr const char* STATUS_NOT_TYPED_PREFIX = "Не введён — ";
inline constexpr const char* NOT_TYPED_NO_WINDOW = "нет активного окна";
inline constexpr const char* NOT_TYPED_OWN_WINDOW = "активно окно сервера";
// The compositor shows no active window: an empty workspace, or its locker.
inline constexpr const char* NOT_TYPED_NO_ACTIVE_WINDOW =
    "нет активного окна (возможно, экран заблокирован)";
inline constexpr const char* NOT_TYPED_ELEVATED =
    "окно запущено от имени администратора, запустите сервер так же";
inline constexpr const char* NOT_TYPED_NO_WAY_IN =
    "на этом рабочем столе программы не могут вводить клавиши";
inline constexpr const char* NOT_TYPED_PERMISSION_ENDED =
    "рабочий стол отозвал разрешение на ввод клавиш, остановите и снова запустите сервер";
// Typed then, the code would go into the lock screen's password field (a failed
// login) or pick a menu item; nothing is kept to type after.
inline constexpr const char* NOT_TYPED_SCREEN_LOCKED =
    "экран заблокирован, разблокируйте его и отсканируйте код снова";
// Windows' secure desktop: a UAC prompt or the Ctrl+Alt+Del screen.
inline constexpr const char* NOT_TYPED_SYSTEM_PROMPT =
    "открыт системный запрос Windows (контроль учётных записей или Ctrl+Alt+Del), закройте его и "
    "отсканируйте код снова";
// The desktop's screen-lock service did not answer: the code is not typed on a guess.
inline constexpr const char* NOT_TYPED_LOCK_UNKNOWN =
    "рабочий стол не ответил, заблокирован ли экран, отсканируйте код снова";
inline constexpr const char* NOT_TYPED_KEYBOARD_GRABBED =
    "клавиатуру занимает другая программа (открыто меню или заблокирован экран), закройте её и "
    "отсканируйте код снова";
// A character the desktop cannot type (GNOME and KDE type only what the
// active layout has): before and after the character.
inline constexpr const char* NOT_TYPED_CHARACTER_BEFORE = "символ «";
inline constexpr const char* NOT_TYPED_CHARACTER_AFTER = "» нельзя ввести в этой раскладке";
// After that, when another of the user's layouts has the character: its name.
inline constexpr const char* NOT_TYPED_SWITCH_BEFORE = ", переключите раскладку на «";
inline constexpr const char* NOT_TYPED_SWITCH_AFTER = "»";
// A window that passes keys on to another computer (RDP, VNC, a virtual
// machine) gets only the keys of the active layout: after the character.
inline constexpr const char* NOT_TYPED_PASSED_ON =
    "» нет в активной раскладке, а это окно передаёт клавиши на другой компьютер";
// A console window (Windows) turns a character past U+FFFF into two others:
// after the character.
inline constexpr const char* NOT_TYPED_CONSOLE_AFTER =
    "» окно консоли не принимает, оно ввело бы вместо него другие символы";
// Windows: a key the user holds would turn the code's keys into shortcuts.
inline constexpr const char* NOT_TYPED_MODIFIER_HELD =
    "нажата клавиша Ctrl, Alt, Shift или Win, отпустите её и отсканируйте код снова";
// After the switch's layout name there: both sides must use it.
inline constexpr const char* NOT_TYPED_SWITCH_BOTH_AFTER = "» здесь и на том компьютере";
// After the waiting text, while the firewall will stop every phone (Windows).
inline constexpr const char* FIREWALL_BLOCKS_ALL =
    "Брандмауэр Windows блокирует все входящие подключения в этой сети, телефон не подключится";
inline constexpr const char* FIREWALL_BLOCKED_BY_RULE =
    "Брандмауэр Windows запрещает этой программе входящие подключения: разрешите её в "
    "параметрах брандмауэра";
inline constexpr const char* FIREWALL_PUBLIC_NETWORK =
    "Сеть этого компьютера «Общедоступная», и брандмауэр Windows не пропустит телефон: "
    "сделайте её «Частной» в параметрах Windows";
inline constexpr const char* FIREWALL_NO_RULE =
    "Брандмауэр Windows не пропустит телефон: разрешите этой программе доступ в частных сетях";
// The refusal message of a second copy.
inline constexpr const char* REFUSAL_TEXT = "Приложение уже запущено!\nЗакройте предыдущее окно.";
inline constexpr const char* REFUSAL_CAPTION = "Vantor Receiver";
// In the same box when the lock cannot be had at all: before the port's
// number, then after it, and the system's own words follow.
inline constexpr const char* PORT_REFUSED_BEFORE =
    "Приложение не запущено: система не даёт ему порт ";
inline constexpr const char* PORT_REFUSED_AFTER = ".\nОтвет системы: ";
// The port is another program's and the receiver's own lock failed too.
inline constexpr const char* LOCK_FAILED_BEFORE = "Приложение не запущено: порт ";
inline constexpr const char* LOCK_FAILED_AFTER =
    " занят другой программой, а проверить, не запущена ли другая копия, не удалось.\nОтвет "
    "системы: ";
