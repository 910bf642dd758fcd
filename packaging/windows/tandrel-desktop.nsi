; The Windows installer of Tandrel Desktop (NSIS, built by `make windows` with makensis).
;
; Per user, without administrator rights: into the user's programs folder
; (%LOCALAPPDATA%\Programs\Tandrel Desktop), a Start-menu shortcut, an entry under installed apps
; with the uninstaller, the product version in the file's properties.
;   setup.exe /S            silent install (tests, administrators)
;   setup.exe /S /UPDATE    the host's update: waits until the running program has ended, replaces
;                           the files of the registered installation, then starts the new version
;   uninstall.exe [/S] [/PURGE]   removes every installed file and the shortcut; the user's data
;                           (the interface's storage, the secrets) only with /PURGE or when the
;                           user says so
;
; Defined by the build: VERSION, OUTFILE, INVOKE_EXE, and when they exist DESKTOP_EXE, ICON.
Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define PRODUCT "Tandrel Desktop"
!define PUBLISHER "Tandrel"
!define APP_ID "com.tandrel.desktop"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TandrelDesktop"
!define PRODUCT_KEY "Software\Tandrel Desktop"
; Where the window shell keeps the interface's storage (the WebView2 user data).
!define DATA_DIR "$LOCALAPPDATA\${APP_ID}"
; The secrets: generic credentials of Credential Manager under this prefix.
!define SECRET_PREFIX "${APP_ID}/"
; The WebView2 runtime's client id (the Evergreen runtime registers its version under it).
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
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
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\tandrel-desktop.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

Var Update

Function .onInit
  SetShellVarContext current
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/UPDATE" $1
  ${IfNot} ${Errors}
    StrCpy $Update 1
    SetSilent silent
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

; In update mode: wait (up to a minute) until the running program lets go of its file.
Function WaitForProgram
  IfFileExists "$INSTDIR\tandrel-desktop.exe" 0 done
  StrCpy $1 0
  ${Do}
    ClearErrors
    FileOpen $0 "$INSTDIR\tandrel-desktop.exe" a
    ${IfNot} ${Errors}
      FileClose $0
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 > 120
      ; Still running: nothing was replaced, the installed version stays.
      Abort "${PRODUCT} is still running"
    ${EndIf}
    Sleep 500
  ${Loop}
  done:
FunctionEnd

Section "Install"
  ${If} $Update == 1
    Call WaitForProgram
  ${EndIf}
  SetOutPath "$INSTDIR"
  SetOverwrite on
!ifdef DESKTOP_EXE
  File "/oname=tandrel-desktop.exe" "${DESKTOP_EXE}"
  File "/oname=WebView2Loader.dll" "${WEBVIEW2_LOADER}"
!endif
  File "/oname=tandrel-invoke.exe" "${INVOKE_EXE}"
!ifdef ICON
  File "/oname=tandrel-desktop.ico" "${ICON}"
!endif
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
