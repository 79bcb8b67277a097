; Per-machine installer of the receiver: the program, a Start-menu shortcut, an
; entry in "Apps & features" and an inbound firewall rule for port 38300 on
; private networks. Nothing else on the system is changed. Installing over an
; earlier version replaces it in place; a running receiver is closed first (the
; user is asked, /S closes it without asking), as the uninstaller does too.
;   makensis -DVERSION=x.y.z -DEXE=path -DICON=path -DLICENSE=path -DNOTICES=path
;            -DOUTFILE=path receiver.nsi
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "WinMessages.nsh"

!define APP "Vantor Receiver"
!define EXE_NAME "vantor-receiver.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VantorReceiver"
!define RULE "Vantor Receiver (TCP 38300)"
; The receiver's window: GLFW's window class and the program's title.
!define WINDOW_CLASS "GLFW30"
!define WINDOW_TITLE "Велтар сервер"

Name "${APP}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${APP}"
; An upgrade goes where the earlier version is, even if the user chose the folder.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
Icon "${ICON}"
UninstallIcon "${ICON}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "vantor-receiver"
VIAddVersionKey /LANG=1033 "FileDescription" "vantor-receiver setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" ""

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE_NAME}"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Russian"

LangString RECEIVER_RUNNING ${LANG_ENGLISH} "Vantor Receiver is running. Close it and continue?"
LangString RECEIVER_RUNNING ${LANG_RUSSIAN} "Велтар сервер запущен. Закрыть его и продолжить?"
LangString RECEIVER_STAYS ${LANG_ENGLISH} "Vantor Receiver did not close. Close its window, then try again."
LangString RECEIVER_STAYS ${LANG_RUSSIAN} "Велтар сервер не закрылся. Закройте его окно и попробуйте снова."

; A running receiver holds its program file: ask it to close as its own window
; would (it stops the server and gives the keyboard back), then wait until the
; window is gone and the file can be written. Quits the setup if it stays.
!macro CLOSE_RECEIVER un
Function ${un}CloseReceiver
  FindWindow $0 "${WINDOW_CLASS}" "${WINDOW_TITLE}"
  ${If} $0 = 0
    Return
  ${EndIf}
  MessageBox MB_OKCANCEL|MB_ICONQUESTION "$(RECEIVER_RUNNING)" /SD IDOK IDOK close
  SetErrorLevel 2  ; what a cancelled setup returns
  Quit
close:
  SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=2000
  ${For} $1 1 100
    FindWindow $0 "${WINDOW_CLASS}" "${WINDOW_TITLE}"
    ${If} $0 = 0
      ${IfNot} ${FileExists} "$INSTDIR\${EXE_NAME}"
        Return
      ${EndIf}
      ClearErrors
      FileOpen $2 "$INSTDIR\${EXE_NAME}" a
      ${IfNot} ${Errors}
        FileClose $2
        Return
      ${EndIf}
    ${EndIf}
    Sleep 100
  ${Next}
  MessageBox MB_OK|MB_ICONSTOP "$(RECEIVER_STAYS)" /SD IDOK
  SetErrorLevel 1
  Quit
FunctionEnd
!macroend
!insertmacro CLOSE_RECEIVER ""
!insertmacro CLOSE_RECEIVER "un."

Function .onInit
  SetShellVarContext all
  SetRegView 64
  Call CloseReceiver
FunctionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
  Call un.CloseReceiver
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  File "/oname=${EXE_NAME}" "${EXE}"
  File "/oname=LICENSE.txt" "${LICENSE}"
  File "/oname=THIRD-PARTY-NOTICES.txt" "${NOTICES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\${EXE_NAME}" "" "$INSTDIR\${EXE_NAME}" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" ""
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE_NAME},0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  SectionGetSize 0 $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; Phones reach the program on private networks only; public ones stay closed.
  nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${RULE}"'
  Pop $0
  nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall add rule name="${RULE}" dir=in action=allow program="$INSTDIR\${EXE_NAME}" protocol=TCP localport=38300 profile=private enable=yes'
  Pop $0
SectionEnd

Section "Uninstall"
  nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${RULE}"'
  Pop $0
  Delete "$SMPROGRAMS\${APP}.lnk"
  Delete "$INSTDIR\${EXE_NAME}"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
