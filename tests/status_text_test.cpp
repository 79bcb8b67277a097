// The words of the status line: what the user reads for each report, with the
// code or the system's words where they can be copied from.
#include "ui/status_text.h"

#include <gtest/gtest.h>

namespace {

// Each row builds a report with one of the Status factories, or a default Status, and pins the
// whole line shown for it, so a change of one word or comma in the wording needs the same change
// here. The rows also pin how a line is put together: a code that was not typed gives "Не введён —
// ", the reason, then the code, while a failure partway gives "Ошибка клавиатуры: ", the same
// reason, the progress and the code. The firewall rows keep the plain waiting text in front and
// add their reason after it, since the server is still waiting.
TEST(StatusText, EachReportInTheUsersWords) {
    // Thirteen digits, to agree with the total of 13 given to typing_failed: 5 of 13 is a code cut
    // short, and 13 of 13 still reports that Enter was not pressed. The expected texts spell the
    // digits out, so changing this value means changing those too. Rows with a code of their own
    // need its content: spaces and a tab that must survive, a byte that is not UTF-8, or the
    // refused character itself.
    const std::string code = "4006381333931";
    // The array takes its size from its rows, so a new report needs only a row, with the status
    // first and its text second. A refusal that can carry more than its reason gets one row for
    // each form: not_passed_on with only U'Ж' ends its advice at the other computer, and with
    // "Russian" added it also says to switch to that layout on both sides, whereas untypable names
    // the layout for this side alone.
    const struct {
        // The message inside an error is treated by its kind. For unavailable, not_allowed and
        // not_all_sent it appears in brackets, as in "(blocked by UIPI)", because it holds the
        // system's own detail. For invalid_text and invalid_utf8 it is replaced by fixed Russian
        // words, so "the text contained a null byte" must not show up in the line.
        Status status;
        // Neighbouring literals join into one string, so a space at the end of a piece is part of
        // the expected line. As a plain C string it ends at its first null byte, so a code that
        // really held one could not be written out here; the null byte rows take the error kind
        // alone and use "A1".
        const char* text;
    } cases[] = {
        {Status{}, "Сервер остановлен"},
        {Status::waiting(), "Ожидание подключения..."},
        {Status::start_failed("Address already in use (os error 98)"),
         "Ошибка запуска: Address already in use (os error 98)"},
        {Status::phone("192.168.1.20:50412"), "Телефон подключён: 192.168.1.20:50412"},
        {Status::accepted(code), "✓ Принят: 4006381333931"},
        {Status::accepted(" 12\t3 "), "✓ Принят:  12\t3 "},  // kept as sent
        {Status::not_typed(KeyboardError::refused({Refusal::Why::own_window}), code),
         "Не введён — активно окно сервера: 4006381333931"},
        {Status::not_typed(KeyboardError::refused({Refusal::Why::no_window}), code),
         "Не введён — нет активного окна: 4006381333931"},
        {Status::not_typed(KeyboardError::refused({Refusal::Why::no_active_window}), code),
         "Не введён — нет активного окна (возможно, экран заблокирован): 4006381333931"},
        {Status::not_typed({KeyboardErrorKind::invalid_utf8, INVALID_UTF8_MESSAGE}, "A\xFF"),
         "Не введён — код не в кодировке UTF-8: A\xFF"},
        {Status::keyboard_failed({KeyboardErrorKind::invalid_utf8, INVALID_UTF8_MESSAGE}),
         "Ошибка клавиатуры: код не в кодировке UTF-8"},
        {Status::not_typed(KeyboardError::refused({Refusal::Why::elevated_window}), code),
         "Не введён — окно запущено от имени администратора, запустите сервер так же: "
         "4006381333931"},
        {Status::not_typed(KeyboardError::refused({Refusal::Why::no_way_in}), code),
         "Не введён — на этом рабочем столе программы не могут вводить клавиши: 4006381333931"},
        {Status::not_typed(KeyboardError::refused({Refusal::Why::permission_ended}), code),
         "Не введён — рабочий стол отозвал разрешение на ввод клавиш, остановите и снова "
         "запустите сервер: 4006381333931"},
        {Status::not_typed(KeyboardError::refused({Refusal::Why::screen_locked}), code),
         "Не введён — экран заблокирован, разблокируйте его и отсканируйте код снова: "
         "4006381333931"},
        {Status::not_typed(KeyboardError::refused({Refusal::Why::system_prompt}), code),
         "Не введён — открыт системный запрос Windows (контроль учётных записей или "
         "Ctrl+Alt+Del), закройте его и отсканируйте код снова: 4006381333931"},
        {Status::not_typed(KeyboardError::refused({Refusal::Why::lock_unknown}), code),
         "Не введён — рабочий стол не ответил, заблокирован ли экран, отсканируйте код снова: "
         "4006381333931"},
        // A window that passes keys on: the character, why, and where a layout
        // with it is, to switch to on both sides.
        {Status::not_typed(KeyboardError::refused({Refusal::Why::not_passed_on, U'Ж'}), "Жук-7"),
         "Не введён — символ «Ж» нет в активной раскладке, а это окно передаёт клавиши на другой "
         "компьютер: Жук-7"},
        {Status::not_typed(KeyboardError::refused({Refusal::Why::not_passed_on, U'Ж', "Russian"}),
                           "Жук-7"),
         "Не введён — символ «Ж» нет в активной раскладке, а это окно передаёт клавиши на другой "
         "компьютер, переключите раскладку на «Russian» здесь и на том компьютере: Жук-7"},
        // Windows: a console would split it into two other characters; a key
        // the user holds would make the code's keys shortcuts.
        {Status::not_typed(KeyboardError::refused({Refusal::Why::console_untypable, U'😀'}), "€😀-1"),
         "Не введён — символ «😀» окно консоли не принимает, оно ввело бы вместо него другие "
         "символы: €😀-1"},
        {Status::not_typed(KeyboardError::refused({Refusal::Why::modifier_held}), code),
         "Не введён — нажата клавиша Ctrl, Alt, Shift или Win, отпустите её и отсканируйте код "
         "снова: 4006381333931"},
        {Status::not_typed(KeyboardError::refused({Refusal::Why::keyboard_grabbed}), code),
         "Не введён — клавиатуру занимает другая программа (открыто меню или заблокирован "
         "экран), закройте её и отсканируйте код снова: 4006381333931"},
        {Status::not_typed({KeyboardErrorKind::invalid_text, "the text contained a null byte"},
                           "A1"),
         "Не введён — код содержит нулевой байт: A1"},
        {Status::not_typed(KeyboardError::refused({Refusal::Why::untypable, U'Ж'}), "Жук-1"),
         "Не введён — символ «Ж» нельзя ввести в этой раскладке: Жук-1"},
        // Another of the user's layouts has it: which one to switch to.
        {Status::not_typed(KeyboardError::refused({Refusal::Why::untypable, U'A', "English (US)"}),
                           "ABC-123"),
         "Не введён — символ «A» нельзя ввести в этой раскладке, переключите раскладку на "
         "«English (US)»: ABC-123"},
        {Status::keyboard_failed(
             {KeyboardErrorKind::invalid_text, "the text contained a null byte"}),
         "Ошибка клавиатуры: код содержит нулевой байт"},
        {Status::keyboard_failed({KeyboardErrorKind::unavailable, "cannot open display"}),
         "Ошибка клавиатуры: ввод клавиш недоступен (cannot open display)"},
        {Status::keyboard_failed({KeyboardErrorKind::not_allowed, "the user refused"}),
         "Ошибка клавиатуры: рабочий стол не разрешил ввод клавиш, коды для его окон не "
         "вводятся; чтобы спросить снова, остановите и запустите сервер (the user refused)"},
        {Status::asking_desktop(),
         "Рабочий стол спрашивает разрешение на ввод клавиш: разрешите его в окне рабочего "
         "стола"},
        {Status::keyboard_failed({KeyboardErrorKind::not_all_sent, "blocked by UIPI"}),
         "Ошибка клавиатуры: введены не все нажатия (blocked by UIPI)"},
        {Status::typing_failed({KeyboardErrorKind::not_all_sent, "blocked by UIPI"}, code, 5, 13),
         "Ошибка клавиатуры: введены не все нажатия (blocked by UIPI); введено 5 из 13 символов, "
         "Enter не нажат: 4006381333931"},
        // The screen locked while the code was typed: no Enter, and why.
        {Status::typing_failed(KeyboardError::refused({Refusal::Why::screen_locked}), code, 13, 13),
         "Ошибка клавиатуры: экран заблокирован, разблокируйте его и отсканируйте код снова; "
         "введено 13 из 13 символов, Enter не нажат: 4006381333931"},
        {Status::firewall_closed(net::Inbound::public_network),
         "Ожидание подключения... Сеть этого компьютера «Общедоступная», и брандмауэр Windows "
         "не пропустит телефон: сделайте её «Частной» в параметрах Windows"},
        {Status::firewall_closed(net::Inbound::blocked_by_rule),
         "Ожидание подключения... Брандмауэр Windows запрещает этой программе входящие "
         "подключения: разрешите её в параметрах брандмауэра"},
        {Status::firewall_closed(net::Inbound::no_rule),
         "Ожидание подключения... Брандмауэр Windows не пропустит телефон: разрешите этой "
         "программе доступ в частных сетях"},
        {Status::firewall_closed(net::Inbound::blocks_all),
         "Ожидание подключения... Брандмауэр Windows блокирует все входящие подключения в этой "
         "сети, телефон не подключится"},
    };
    // The status is the only input, so all that the line shows has to be carried in it. EXPECT
    // lets the remaining rows run after a mismatch, and the streamed text tells which row failed,
    // as the compared expressions read the same for each.
    for (const auto& c : cases) EXPECT_EQ(ui::status_text(c.status), c.text) << c.text;
}

}  // namespace
