// What only Windows does: SendInput into a real EDIT control, and Winsock's codes.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include "keyboard/keyboard_output.h"
#include "net/net.h"
#include "support.h"

namespace {

using namespace testing_support;

// A window of the test's own with a multi-line EDIT control that has the focus.
class EditWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        // The registration result goes unchecked: without the class, CreateWindowExW returns null
        // and the assertion below stops the test.
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"typing-target";
        RegisterClassW(&wc);
        window =
            CreateWindowExW(0, L"typing-target", L"typing target", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                            0, 0, 300, 200, nullptr, nullptr, wc.hInstance, nullptr);
        ASSERT_NE(window, nullptr);
        edit =
            CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_WANTRETURN,
                            0, 0, 280, 160, window, nullptr, wc.hInstance, nullptr);
        ASSERT_NE(edit, nullptr);
        SetForegroundWindow(window);
        // SendInput names no target window; keys go to the focused control of the foreground
        // window, so both calls come before any typing.
        SetFocus(edit);
        pump(200ms);
    }
    void TearDown() override { DestroyWindow(window); }

    void pump(std::chrono::milliseconds for_how_long) {
        const auto until = std::chrono::steady_clock::now() + for_how_long;
        // PeekMessageW returns at once on an empty queue, so the loop ends on time even when no
        // message comes.
        while (std::chrono::steady_clock::now() < until) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            std::this_thread::sleep_for(5ms);
        }
    }
    std::wstring text() {
        wchar_t buf[512] = {};
        // The count includes the terminating null, so at most 510 characters come back and longer
        // text is cut.
        GetWindowTextW(edit, buf, 511);
        return buf;
    }
    // Pumps messages until the control holds `want` (or a generous time has passed).
    std::wstring wait_for(const std::wstring& want) {
        // Up to 500 rounds of 10ms, about 5 seconds; returning the last text lets a failed
        // comparison show what arrived.
        for (int i = 0; i < 500 && text() != want; ++i) pump(10ms);
        return text();
    }

    HWND window = nullptr;
    HWND edit = nullptr;
};

TEST_F(EditWindow, SendInputTypesUnicodeExactly) {
    auto kb = KeyboardOutput::open(system_sink_opener());
    ASSERT_TRUE(kb.ok());
    ASSERT_TRUE(kb.value().type_text("Жук 123 \xF0\x9F\x98\x80\tend").ok());
    // The typed keys reach the control only while this thread pumps. The emoji's four UTF-8 bytes
    // become two UTF-16 units here.
    EXPECT_EQ(wait_for(L"Жук 123 \U0001F600\tend"), L"Жук 123 \U0001F600\tend");
    ASSERT_TRUE(kb.value().click_key(NamedKey::enter).ok());
    // A multi-line EDIT control stores one Enter as two characters, CR and LF.
    EXPECT_EQ(wait_for(L"Жук 123 \U0001F600\tend\r\n"), L"Жук 123 \U0001F600\tend\r\n");
}

TEST(Winsock, AddressInUseIs10048) {
    // Port 0 lets the system pick a free port; `first` stays open, so the second listener meets it
    // taken.
    auto first = net::open_tcp_listener(loopback(0), 1);
    ASSERT_TRUE(first.ok());
    const auto at = net::local_endpoint(first.value()).value();
    auto second = net::open_tcp_listener(at, 1);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().code, 10048);
}

}  // namespace
