; bubblefish-setup.exe: installs bubblefish.scr where Windows looks for
; screen savers (the system folder), optionally makes it the current screen
; saver, and registers an uninstaller in Add/Remove Programs (Apps &
; features). Built with makensis by the build of bubblefish.scr:
;
;   makensis -DVERSION=0.1 -DSCR=path\bubblefish.scr -DOUTFILE=path\bubblefish-setup.exe
;            bubblefish_setup.nsi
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
!ifndef OUTFILE
  !define OUTFILE "bubblefish-setup.exe"
!endif

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Bubblefish"
!define DESKTOP_KEY "Control Panel\Desktop"

Name "Bubblefish"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Bubblefish"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
VIProductVersion "${VERSION}.0.0"
VIAddVersionKey "ProductName" "Bubblefish"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Bubblefish screen saver setup"
VIAddVersionKey "CompanyName" "the bubblefish authors"
VIAddVersionKey "LegalCopyright" "MIT licence, the bubblefish authors"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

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

Section "Make it the current screen saver" SecCurrent
  WriteRegStr HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE" "$SYSDIR\bubblefish.scr"
SectionEnd

LangString DESC_SecSaver ${LANG_ENGLISH} "bubblefish.scr in the system folder, where the Screen Saver settings find it."
LangString DESC_SecCurrent ${LANG_ENGLISH} "Choose Bubblefish as your screen saver now."
!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecSaver} $(DESC_SecSaver)
  !insertmacro MUI_DESCRIPTION_TEXT ${SecCurrent} $(DESC_SecCurrent)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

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
  ; The saver setting goes only if it is ours.
  ReadRegStr $0 HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE"
  ${If} $0 == "$SYSDIR\bubblefish.scr"
    DeleteRegValue HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE"
  ${Else}
    ${GetFileName} $0 $1
    ${If} $1 == "bubblefish.scr"
      DeleteRegValue HKCU "${DESKTOP_KEY}" "SCRNSAVE.EXE"
    ${EndIf}
  ${EndIf}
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
