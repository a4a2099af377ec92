; bubblefish-setup.exe: installs bubblefish.scr where Windows looks for
; screen savers (the system folder), optionally makes it the current screen
; saver, and registers an uninstaller in Add/Remove Programs (Apps &
; features). Built with makensis by the build of bubblefish.scr:
;
;   makensis -DVERSION=0.1 "-DCOPYRIGHT=Copyright (c) ..." -DSCR=path\bubblefish.scr
;            -DOUTFILE=path\bubblefish-setup.exe bubblefish_setup.nsi
;
; Command line: /S installs silently; /SETSAVER makes bubblefish the current
; screen saver (in a silent install only then; the interactive one offers
; it, ticked); /D=FOLDER, last, chooses where the uninstaller goes. The
; uninstaller takes /S too.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!ifndef VERSION
  !error "VERSION is not defined (-DVERSION=...)"
!endif
!ifndef SCR
  !error "SCR is not defined (-DSCR=path of bubblefish.scr)"
!endif
!ifndef COPYRIGHT
  !error "COPYRIGHT is not defined (-DCOPYRIGHT=LICENSE's copyright line)"
!endif
!ifndef OUTFILE
  !define OUTFILE "bubblefish-setup.exe"
!endif

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Bubblefish"
!define DESKTOP_KEY "Control Panel\Desktop"
; What making it the current saver replaced, for the uninstaller to put
; back: the user's own, as the setting is.
!define REPLACED_KEY "Software\Bubblefish\Replaced"

Name "Bubblefish"
BrandingText "bubblefish ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Bubblefish"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey "ProductName" "Bubblefish"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Bubblefish screen saver setup"
VIAddVersionKey "CompanyName" "the bubblefish authors"
VIAddVersionKey "LegalCopyright" "${COPYRIGHT}"

; A value of the desktop's settings kept in REPLACED_KEY under its own name,
; with "Had <name>" 1 where it was there (and 0 where it was not); "Kept" 1
; says that the values are there.
!macro KeepValue NAME
  ClearErrors
  ReadRegStr $2 HKCU "${DESKTOP_KEY}" "${NAME}"
  ${If} ${Errors}
    WriteRegDWORD HKCU "${REPLACED_KEY}" "Had ${NAME}" 0
  ${Else}
    WriteRegDWORD HKCU "${REPLACED_KEY}" "Had ${NAME}" 1
    WriteRegStr HKCU "${REPLACED_KEY}" "${NAME}" $2
  ${EndIf}
  WriteRegDWORD HKCU "${REPLACED_KEY}" "Kept" 1
!macroend

; The value KeepValue kept put back, or removed where there was none.
!macro PutBackValue NAME
  ReadRegDWORD $2 HKCU "${REPLACED_KEY}" "Had ${NAME}"
  ${If} $2 == 1
    ReadRegStr $2 HKCU "${REPLACED_KEY}" "${NAME}"
    WriteRegStr HKCU "${DESKTOP_KEY}" "${NAME}" $2
  ${Else}
    DeleteRegValue HKCU "${DESKTOP_KEY}" "${NAME}"
  ${EndIf}
!macroend

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
; The saver itself goes to the system folder whatever is chosen here.
!define MUI_PAGE_HEADER_TEXT "Choose the Uninstaller's Folder"
!define MUI_PAGE_HEADER_SUBTEXT "bubblefish.scr goes into the system folder; only its uninstaller goes here."
!define MUI_DIRECTORYPAGE_TEXT_TOP "Setup puts bubblefish.scr into the system folder, $SYSDIR, where the Screen Saver settings find screen savers, for every user. The folder below holds only its uninstaller, uninstall.exe. Click Browse to choose another one, then Install."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "Uninstaller folder"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Open Screen Saver settings"
!define MUI_FINISHPAGE_RUN_FUNCTION OpenScreenSaverSettings
!insertmacro MUI_PAGE_FINISH
!define MUI_UNCONFIRMPAGE_TEXT_TOP "bubblefish.scr will be removed from the system folder, $SYSDIR, and the uninstaller from the folder below. Where Bubblefish is still your screen saver, the one setup replaced is put back."
!define MUI_UNCONFIRMPAGE_TEXT_LOCATION "Uninstaller folder:"
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The component list shows about 25 characters of a name; a longer one is
; cut off behind a scroll bar.
Section "Bubblefish screen saver" SecSaver
  SectionIn RO
  SetOutPath "$SYSDIR"
  File "/oname=bubblefish.scr" "${SCR}"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Bubblefish screen saver"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "the bubblefish authors"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$SYSDIR\bubblefish.scr,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  ${GetSize} "$SYSDIR" "/M=bubblefish.scr /S=0K" $3 $1 $2
  IntOp $0 $0 + $3
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Set as screen saver" SecCurrent
  ; What this replaces is kept the first time only: a setup run again finds
  ; its own saver there.
  ReadRegStr $0 HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE"
  ${GetFileName} $0 $1
  ${If} $1 != "bubblefish.scr"
    DeleteRegKey HKCU "${REPLACED_KEY}"
    !insertmacro KeepValue "SCRNSAVE.EXE"
    !insertmacro KeepValue "ScreenSaveActive"
  ${EndIf}
  WriteRegStr HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE" "$SYSDIR\bubblefish.scr"
  ; A user who had "(None)" has the saver switched off too.
  WriteRegStr HKCU "${DESKTOP_KEY}" "ScreenSaveActive" "1"
SectionEnd

LangString DESC_SecSaver ${LANG_ENGLISH} "bubblefish.scr in the system folder, where the Screen Saver settings find it."
LangString DESC_SecCurrent ${LANG_ENGLISH} "Make Bubblefish your screen saver now, and switch the screen saver on. Uninstalling puts back the one you had."
!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecSaver} $(DESC_SecSaver)
  !insertmacro MUI_DESCRIPTION_TEXT ${SecCurrent} $(DESC_SecCurrent)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function OpenScreenSaverSettings
  Exec '"$SYSDIR\control.exe" desk.cpl,,@screensaver'
FunctionEnd

Function .onInit
  SetRegView 64
  ; Silent: the current saver is changed only when asked for.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/SETSAVER" $1
  ${If} ${Errors}
  ${AndIf} ${Silent}
    !insertmacro UnselectSection ${SecCurrent}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Uninstall"
  ; Where the saver is still ours, what setup replaced is put back (a
  ; value that was not there is removed); a saver the user has chosen
  ; since stays, with its setting.
  ReadRegStr $0 HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE"
  ${GetFileName} $0 $1
  ${If} $1 == "bubblefish.scr"
    ClearErrors
    ReadRegDWORD $2 HKCU "${REPLACED_KEY}" "Kept"
    ${If} ${Errors}
      ; Chosen by hand: nothing to put back, and its file is going.
      DeleteRegValue HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE"
    ${Else}
      !insertmacro PutBackValue "SCRNSAVE.EXE"
      !insertmacro PutBackValue "ScreenSaveActive"
    ${EndIf}
  ${EndIf}
  DeleteRegKey HKCU "${REPLACED_KEY}"
  DeleteRegKey /ifempty HKCU "Software\Bubblefish"
  Delete "$SYSDIR\bubblefish.scr"
  ; This runs from a copy of the uninstaller; the one that was started may
  ; still hold its own file for a moment after it has returned: tried again
  ; for up to 10 s.
  StrCpy $R0 0
  ${Do}
    Delete "$INSTDIR\uninstall.exe"
    ${IfNot} ${FileExists} "$INSTDIR\uninstall.exe"
      ${Break}
    ${EndIf}
    IntOp $R0 $R0 + 1
    ${If} $R0 >= 100
      ${Break}
    ${EndIf}
    Sleep 100
  ${Loop}
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
