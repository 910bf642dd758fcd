; The Windows installer of Tandrel Desktop (NSIS, built by `make windows` with makensis).
;
; Per user, without administrator rights: into the user's programs folder
; (%LOCALAPPDATA%\Programs\Tandrel Desktop), a Start-menu shortcut, an entry under installed apps
; with the uninstaller, the product version in the file's properties.
;   setup.exe /S            silent install (tests, administrators)
;   setup.exe /S /UPDATE    the host's update: waits until the running program has ended, replaces
;                           the files of the registered installation (the previous ones are kept
;                           until all new ones are in place, and put back when that fails), then
;                           starts the new version
; A running Tandrel Desktop of the user is asked to quit (WM_CLOSE to its main window, found by its
; window class, as its close button does) and awaited, at most 20 s, before the installer or the
; uninstaller changes anything; when it does not end, a message says so and nothing is changed
; (silent: exit code 2).
; The program needs Windows 10 version 1607 (build 14393) or later: it calls the per-monitor DPI
; functions (GetDpiForWindow, AdjustWindowRectExForDpi, ...) that came with it. The installer
; checks that first (exit code 3 when silent).
;   uninstall.exe [/S] [/PURGE]   removes every installed file and the shortcut; the user's data
;                           (the interface's storage, the secrets) only with /PURGE or when the
;                           user says so
;
; Defined by the build: VERSION, OUTFILE, INVOKE_EXE, and when they exist DESKTOP_EXE, ICON,
; ARTWORK (the welcome and finish pages' picture) and SIGN (the command that Authenticode-signs
; a file in place: the uninstaller as it is written, and the installer once it is complete).
Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinVer.nsh
!include WinMessages.nsh

!define PRODUCT "Tandrel Desktop"
!define PUBLISHER "Tandrel"
!define APP_ID "com.tandrel.desktop"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TandrelDesktop"
!define PRODUCT_KEY "Software\Tandrel Desktop"
; Where the window shell keeps the interface's storage (the WebView2 user data).
!define DATA_DIR "$LOCALAPPDATA\${APP_ID}"
; The secrets: generic credentials of Credential Manager under this prefix.
!define SECRET_PREFIX "${APP_ID}/"
; The main window's class (src/shell_windows/application.h, kWindowClass).
!define WINDOW_CLASS "com.tandrel.desktop.main"
; How long a running program gets to end once asked to, in half seconds.
!define QUIT_WAIT 40
; The lowest Windows the program runs on: Windows 10 version 1607.
!define MIN_WINDOWS_BUILD 14393
; The WebView2 runtime's client id (the Evergreen runtime registers its version under it).
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"
!ifdef SIGN
  !uninstfinalize '${SIGN} "%1"'
  !finalize '${SIGN} "%1"'
!endif
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${PRODUCT_KEY}" "InstallDir"
!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} 安装程序"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!define MUI_ABORTWARNING
!ifdef ARTWORK
  !define MUI_WELCOMEFINISHPAGE_BITMAP "${ARTWORK}"
  !define MUI_UNWELCOMEFINISHPAGE_BITMAP "${ARTWORK}"
!endif
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\tandrel-desktop.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

Var Update
Var Failed

; Asks a running Tandrel Desktop to quit and waits for it to end (its window gone, its file free);
; $0 is 1 when it has ended or none ran, 0 when it is still running after the wait.
!macro CLOSE_RUNNING_PROGRAM prefix
Function ${prefix}CloseRunningProgram
  StrCpy $1 0
  ${Do}
    FindWindow $0 "${WINDOW_CLASS}"
    ${If} $0 != 0
      ; Only the first time: the program then quits as when its window is closed.
      ${If} $1 == 0
        System::Call 'user32::PostMessageW(p r0, i ${WM_CLOSE}, p 0, p 0)'
      ${EndIf}
    ${Else}
      ; The window has gone; the program may still be finishing.
      ${IfNot} ${FileExists} "$INSTDIR\tandrel-desktop.exe"
        StrCpy $0 1
        Return
      ${EndIf}
      ClearErrors
      FileOpen $2 "$INSTDIR\tandrel-desktop.exe" a
      ${IfNot} ${Errors}
        FileClose $2
        StrCpy $0 1
        Return
      ${EndIf}
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 > ${QUIT_WAIT}
      StrCpy $0 0
      Return
    ${EndIf}
    Sleep 500
  ${Loop}
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING_PROGRAM ""
!insertmacro CLOSE_RUNNING_PROGRAM "un."

Function .onInit
  SetShellVarContext current
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/UPDATE" $1
  ${IfNot} ${Errors}
    StrCpy $Update 1
    SetSilent silent
  ${EndIf}
  ${IfNot} ${AtLeastWin10}
  ${OrIfNot} ${AtLeastBuild} ${MIN_WINDOWS_BUILD}
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} 需要 Windows 10 版本 1607（内部版本 ${MIN_WINDOWS_BUILD}）或更高版本。$\r$\n$\r$\n请先更新 Windows，然后重新运行安装程序。" /SD IDOK
    SetErrorLevel 3
    Quit
  ${EndIf}
  Call CloseRunningProgram
  ${If} $0 != 1
    MessageBox MB_OK|MB_ICONEXCLAMATION "${PRODUCT} 仍在运行，无法继续安装，未做任何更改。$\r$\n$\r$\n请先退出 ${PRODUCT}（托盘图标菜单中的“退出”），然后重新运行安装程序。" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
FunctionEnd

; Whether the WebView2 runtime is installed (machine-wide or for this user); it cannot be bundled.
Function CheckWebView2
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKLM "SOFTWARE\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    DetailPrint "未检测到 Microsoft Edge WebView2 运行时。"
    MessageBox MB_OK|MB_ICONINFORMATION "未检测到 Microsoft Edge WebView2 运行时，${PRODUCT} 需要它来显示界面。$\r$\n$\r$\n请从微软官网下载并安装“常青版”运行时：$\r$\nhttps://developer.microsoft.com/zh-cn/microsoft-edge/webview2/$\r$\n$\r$\nWindows 11 已自带该运行时；安装完成后即可启动 ${PRODUCT}。" /SD IDOK
  ${EndIf}
FunctionEnd

; The installed files, each written first as NAME.new beside the installed one. Then every
; installed file is kept as NAME.previous and the new one renamed into place; when a step fails,
; the previous files are put back and the new ones removed, and the installation stays as it was.
!macro FOR_EACH_FILE action
!ifdef DESKTOP_EXE
  !insertmacro ${action} "tandrel-desktop.exe"
  !insertmacro ${action} "WebView2Loader.dll"
!endif
  !insertmacro ${action} "tandrel-invoke.exe"
!ifdef ICON
  !insertmacro ${action} "tandrel-desktop.ico"
!endif
!macroend
!macro SWAP_IN name
  ${If} $Failed != 1
    ${If} ${FileExists} "$INSTDIR\${name}.previous"
      Delete "$INSTDIR\${name}.previous"
    ${EndIf}
    ClearErrors
    ${If} ${FileExists} "$INSTDIR\${name}"
      Rename "$INSTDIR\${name}" "$INSTDIR\${name}.previous"
    ${EndIf}
    ; (Testing the error flag clears it.)
    ${If} ${Errors}
      StrCpy $Failed 1
    ${Else}
      Rename "$INSTDIR\${name}.new" "$INSTDIR\${name}"
      ${If} ${Errors}
        StrCpy $Failed 1
      ${EndIf}
    ${EndIf}
  ${EndIf}
!macroend
!macro PUT_BACK name
  ${If} ${FileExists} "$INSTDIR\${name}.previous"
    ; Swapped in already (its .new is gone): the new file goes.
    ${IfNot} ${FileExists} "$INSTDIR\${name}.new"
      Delete "$INSTDIR\${name}"
    ${EndIf}
    ${IfNot} ${FileExists} "$INSTDIR\${name}"
      Rename "$INSTDIR\${name}.previous" "$INSTDIR\${name}"
    ${EndIf}
  ${EndIf}
  Delete "$INSTDIR\${name}.new"
!macroend
!macro DROP_PREVIOUS name
  Delete "$INSTDIR\${name}.previous"
!macroend
!macro CHECK_NEW name
  ${IfNot} ${FileExists} "$INSTDIR\${name}.new"
    StrCpy $Failed 1
  ${EndIf}
!macroend

Section "Install"
  SetOutPath "$INSTDIR"
  SetOverwrite on
  ClearErrors
!ifdef DESKTOP_EXE
  File "/oname=tandrel-desktop.exe.new" "${DESKTOP_EXE}"
  File "/oname=WebView2Loader.dll.new" "${WEBVIEW2_LOADER}"
!endif
  File "/oname=tandrel-invoke.exe.new" "${INVOKE_EXE}"
!ifdef ICON
  File "/oname=tandrel-desktop.ico.new" "${ICON}"
!endif
  StrCpy $Failed 0
  ${If} ${Errors}
    StrCpy $Failed 1
  ${EndIf}
  !insertmacro FOR_EACH_FILE CHECK_NEW
  !insertmacro FOR_EACH_FILE SWAP_IN
  ${If} $Failed == 1
    !insertmacro FOR_EACH_FILE PUT_BACK
    DetailPrint "无法替换已安装的文件，已恢复原有版本。"
    MessageBox MB_OK|MB_ICONSTOP "无法写入 $INSTDIR 中的文件，${PRODUCT} 保持原有版本。" /SD IDOK
    SetErrorLevel 4
    ${If} $Update == 1
    ${AndIf} ${FileExists} "$INSTDIR\tandrel-desktop.exe"
      Exec '"$INSTDIR\tandrel-desktop.exe"'
    ${EndIf}
    Quit
  ${EndIf}
  !insertmacro FOR_EACH_FILE DROP_PREVIOUS
  WriteUninstaller "$INSTDIR\uninstall.exe"

!ifdef DESKTOP_EXE
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\tandrel-desktop.exe" "" "$INSTDIR\tandrel-desktop.exe" 0
!endif

  WriteRegStr HKCU "${PRODUCT_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
!ifdef ICON
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tandrel-desktop.ico"
!endif
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  Call CheckWebView2
  ${If} $Update == 1
  ${AndIf} ${FileExists} "$INSTDIR\tandrel-desktop.exe"
    Exec '"$INSTDIR\tandrel-desktop.exe"'
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext current
  Call un.CloseRunningProgram
  ${If} $0 != 1
    MessageBox MB_OK|MB_ICONEXCLAMATION "${PRODUCT} 仍在运行，无法卸载，未做任何更改。$\r$\n$\r$\n请先退出 ${PRODUCT}（托盘图标菜单中的“退出”），然后重新运行卸载程序。" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
FunctionEnd

; Removes every generic credential under the product's prefix.
Function un.DeleteSecrets
  System::Call 'advapi32::CredEnumerateW(w "${SECRET_PREFIX}*", i 0, *i .r1, *p .r2) i .r0'
  ${If} $0 == 0
    Return
  ${EndIf}
  StrCpy $3 0
  StrCpy $4 $2
  ${While} $3 < $1
    System::Call "*$4(p .r5)"
    System::Call "*$5(i, i, w .r6)"
    System::Call 'advapi32::CredDeleteW(w r6, i 1, i 0)'
    IntPtrOp $4 $4 + 8
    IntOp $3 $3 + 1
  ${EndWhile}
  System::Call 'advapi32::CredFree(p r2)'
FunctionEnd

Section "Uninstall"
  Delete "$INSTDIR\tandrel-desktop.exe"
  Delete "$INSTDIR\tandrel-invoke.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\tandrel-desktop.ico"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "${PRODUCT_KEY}"
  ; The start at log-in (set from the settings page) would start a program that is gone.
  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "Tandrel Desktop"

  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PURGE" $1
  ${If} ${Errors}
    MessageBox MB_YESNO|MB_DEFBUTTON2|MB_ICONQUESTION "是否同时删除您在 ${PRODUCT} 中的数据（界面保存的内容和已保存的密钥）？" /SD IDNO IDYES purge
    Goto kept
  ${EndIf}
  purge:
  RMDir /r "${DATA_DIR}"
  Call un.DeleteSecrets
  kept:
SectionEnd
