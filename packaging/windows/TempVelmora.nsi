; The Windows installer of TempVelmora and OrvexaNetAddrSetter, for the current user only: no
; administrator rights, the programs in %LOCALAPPDATA%\Programs\TempVelmora, the Start-menu
; shortcuts and the uninstall entry of the user.  Made by `bash scripts/windows installer`:
;
;   makensis -INPUTCHARSET UTF8 -DVERSION=<version> -DPROGRAMS=<folder of both .exe>
;            -DICON=<.ico> -DOUTFILE=<setup .exe> [-DVENDOR_URL=<address>]
;            [-DWIZARD_BITMAP=<164x314 .bmp of the first and last pages>] TempVelmora.nsi
;
; Silent: "TempVelmora-setup-<version>.exe /S [/D=<folder>]" and "uninstall.exe /S".
; The user's files (settings, volumes, journal, the service access file) are never written nor
; removed here: beside the programs or in the user's data folder, they outlive an update and
; the uninstall.

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!ifndef VERSION | PROGRAMS | ICON | OUTFILE
  !error "VERSION, PROGRAMS, ICON and OUTFILE must be given with -D"
!endif

!define PRODUCT "TempVelmora"
!define TOOL "OrvexaNetAddrSetter"
!define PUBLISHER "Orvexa"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; The programs' names of the Debian menu entries.
!define PRODUCT_TITLE "Учёт технической воды Velmora"
!define TOOL_TITLE "Установка сетевого адреса LIN"
; TempVelmora's own autostart entry (HKCU Run), removed with the program it starts.
!define AUTOSTART_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define AUTOSTART_NAME "Velmora"

; The version resource of TempVelmora.exe gives the installer's own.
!getdllversion "${PROGRAMS}\${PRODUCT}.exe" PROGRAM_VERSION_

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An update goes where the installed version is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

Var KeptFiles ; what the uninstall leaves, told on its last page

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!ifdef WIZARD_BITMAP
  !define MUI_WELCOMEFINISHPAGE_BITMAP "${WIZARD_BITMAP}"
  !define MUI_UNWELCOMEFINISHPAGE_BITMAP "${WIZARD_BITMAP}"
!endif

!define MUI_WELCOMEPAGE_TITLE "Установка ${PRODUCT} ${VERSION}"
!define MUI_WELCOMEPAGE_TEXT "Будут установлены программы:$\r$\n$\r$\n\
  • ${PRODUCT_TITLE} (${PRODUCT}),$\r$\n\
  • ${TOOL_TITLE} (${TOOL}).$\r$\n$\r$\n\
Установка только для текущего пользователя, права администратора не нужны. \
Ярлыки программ появятся в меню $\"Пуск$\".$\r$\n$\r$\n\
Настройки, объёмы и журнал учёта установленной ранее версии сохраняются.$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!define MUI_DIRECTORYPAGE_TEXT_TOP "Папка программ. Настройки (${PRODUCT}.ini), объёмы (${PRODUCT}.dat) \
и журнал (${PRODUCT}.journal) программа хранит рядом с собой, в этой же папке.$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PRODUCT}.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Запустить $\"${PRODUCT_TITLE}$\""
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "Будут удалены программы ${PRODUCT} и ${TOOL} и их ярлыки. \
Настройки, объёмы и журнал учёта (${PRODUCT}.ini, .dat, .journal) и OrvexaService.ini \
не удаляются."
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "Удаление ${PRODUCT} завершено"
!define MUI_FINISHPAGE_TEXT "Программы ${PRODUCT} и ${TOOL} удалены с компьютера.$\r$\n$\r$\n$KeptFiles"
!insertmacro MUI_UNPAGE_FINISH

!insertmacro MUI_LANGUAGE "Russian"

VIProductVersion "${PROGRAM_VERSION_1}.${PROGRAM_VERSION_2}.${PROGRAM_VERSION_3}.${PROGRAM_VERSION_4}"
VIFileVersion "${PROGRAM_VERSION_1}.${PROGRAM_VERSION_2}.${PROGRAM_VERSION_3}.${PROGRAM_VERSION_4}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "FileDescription" "Установка ${PRODUCT} ${VERSION}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "LegalCopyright" "© 2026 ${PUBLISHER}"

; A running program keeps its executable open: it cannot be replaced nor removed.  Waits for
; the user to close it; gives up (Abort) when the user cancels, and in silent mode at once.
!macro WAIT_UNTIL_CLOSED EXE TITLE
  ${Do}
    ${IfNot} ${FileExists} "$INSTDIR\${EXE}"
      ${Break}
    ${EndIf}
    ClearErrors
    FileOpen $0 "$INSTDIR\${EXE}" a
    ${IfNot} ${Errors}
      FileClose $0
      ${Break}
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Программа $\"${TITLE}$\" ($INSTDIR\${EXE}) запущена.$\r$\n$\r$\n\
Закройте её (${PRODUCT}: $\"Выход$\" в меню значка в области уведомлений) и нажмите $\"Повтор$\"." \
      /SD IDCANCEL IDRETRY +2
    Abort "Программа ${EXE} запущена"
  ${Loop}
!macroend

!macro DEFINE_WAIT_FOR_PROGRAMS UN
  Function ${UN}WaitForProgramsClosed
    !insertmacro WAIT_UNTIL_CLOSED "${PRODUCT}.exe" "${PRODUCT_TITLE}"
    !insertmacro WAIT_UNTIL_CLOSED "${TOOL}.exe" "${TOOL_TITLE}"
  FunctionEnd
!macroend
!insertmacro DEFINE_WAIT_FOR_PROGRAMS ""
!insertmacro DEFINE_WAIT_FOR_PROGRAMS "un."

; Sets the error flag when $INSTDIR cannot take new files (a folder of all users, such as
; Program Files, needs administrator rights).  A folder made for the trial is removed again.
Function CheckFolderWritable
  ClearErrors
  CreateDirectory "$INSTDIR"
  FileOpen $0 "$INSTDIR\${PRODUCT}.setup-probe" w
  ${IfNot} ${Errors}
    FileClose $0
    Delete "$INSTDIR\${PRODUCT}.setup-probe"
    RMDir "$INSTDIR"
    ClearErrors
  ${Else}
    RMDir "$INSTDIR"
    SetErrors
  ${EndIf}
FunctionEnd

Function TellFolderNotWritable
  MessageBox MB_OK|MB_ICONSTOP "В папку $INSTDIR нельзя записывать без прав администратора.$\r$\n$\r$\n\
Выберите папку пользователя, например $LOCALAPPDATA\Programs\${PRODUCT}." /SD IDOK
FunctionEnd

Function DirectoryLeave
  Call CheckFolderWritable
  ${If} ${Errors}
    Call TellFolderNotWritable
    Abort ; stays on the page
  ${EndIf}
FunctionEnd

Section "${PRODUCT}" SecPrograms
  Call CheckFolderWritable
  ${If} ${Errors}
    Call TellFolderNotWritable
    Abort "Нет прав на запись в папку $INSTDIR"
  ${EndIf}
  Call WaitForProgramsClosed

  ; Only the programs are written: the user's files beside them stay as they are.
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "${PROGRAMS}\${PRODUCT}.exe"
  File "${PROGRAMS}\${TOOL}.exe"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  ; The shortcuts start in the programs' folder.
  CreateShortCut "$SMPROGRAMS\${PRODUCT_TITLE}.lnk" "$INSTDIR\${PRODUCT}.exe" "" \
    "$INSTDIR\${PRODUCT}.exe" 0 SW_SHOWNORMAL "" \
    "Опрашивает расходомеры, ведёт учёт объёмов за сутки, скважину и куст и передаёт их в телеметрию"
  CreateShortCut "$SMPROGRAMS\${TOOL_TITLE}.lnk" "$INSTDIR\${TOOL}.exe" "" \
    "$INSTDIR\${TOOL}.exe" 0 SW_SHOWNORMAL "" \
    "Находит расходомеры на шине LIN и записывает новый сетевой адрес в выбранный"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_TITLE} (${PRODUCT})"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PRODUCT}.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  !ifdef VENDOR_URL
    WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "${VENDOR_URL}"
  !endif
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; The programs only, in KiB: the user's files beside them are no part of the installation.
  ${GetSize} "$INSTDIR" "/M=*.exe /S=0K /G=0" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Adds to $KeptFiles the folder and the user's files left in it.
!macro TELL_KEPT FOLDER
  StrCpy $1 ""
  ${If} ${FileExists} "${FOLDER}\${PRODUCT}.ini"
    StrCpy $1 "$1, ${PRODUCT}.ini"
  ${EndIf}
  ${If} ${FileExists} "${FOLDER}\${PRODUCT}.dat"
    StrCpy $1 "$1, ${PRODUCT}.dat"
  ${EndIf}
  ${If} ${FileExists} "${FOLDER}\${PRODUCT}.journal"
    StrCpy $1 "$1, ${PRODUCT}.journal"
  ${EndIf}
  ${If} ${FileExists} "${FOLDER}\OrvexaService.ini"
    StrCpy $1 "$1, OrvexaService.ini"
  ${EndIf}
  ${If} $1 != ""
    StrCpy $1 $1 "" 2 ; without the first ", "
    DetailPrint "Оставлены файлы пользователя в папке ${FOLDER}: $1"
    StrCpy $KeptFiles "$KeptFiles$\r$\nв папке ${FOLDER}:$\r$\n$1$\r$\n"
  ${EndIf}
!macroend

Section "Uninstall"
  Call un.WaitForProgramsClosed

  Delete "$INSTDIR\${PRODUCT}.exe"
  Delete "$INSTDIR\${TOOL}.exe"
  ; The lock of a copy that did not end cleanly: no file of the user's.
  Delete "$INSTDIR\${PRODUCT}.lock"
  Delete "$SMPROGRAMS\${PRODUCT_TITLE}.lnk"
  Delete "$SMPROGRAMS\${TOOL_TITLE}.lnk"
  ReadRegStr $0 HKCU "${AUTOSTART_KEY}" "${AUTOSTART_NAME}"
  ${If} $0 == '"$INSTDIR\${PRODUCT}.exe"'
    DeleteRegValue HKCU "${AUTOSTART_KEY}" "${AUTOSTART_NAME}"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Removed only when empty: the user's files keep it.
  RMDir "$INSTDIR"

  StrCpy $KeptFiles ""
  !insertmacro TELL_KEPT "$INSTDIR"
  !insertmacro TELL_KEPT "$LOCALAPPDATA\${PRODUCT}"
  !insertmacro TELL_KEPT "$LOCALAPPDATA\${TOOL}"
  ${If} $KeptFiles != ""
    StrCpy $KeptFiles "Настройки и данные учёта не удалены, они остались$KeptFiles"
  ${EndIf}
SectionEnd
