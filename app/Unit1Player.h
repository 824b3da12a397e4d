// The main window and the whole application's state.
//
// It owns every component of the chain and of the file readers and writers as fields, made
// with the window and wired once in its constructor; every control, the hidden data lists,
// the menu, the dialogs and the four timers. All handlers run on the user-interface thread;
// the flags below make nested calls (from a modal box, or an event raised inside a component
// call) return early where the handlers say so.
#pragma once

#include <QMainWindow>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/AppPlaylistFile.h"
#include "app/AppSettingsFile.h"
#include "audio_chain/ALAudioIn.h"
#include "audio_chain/ALAudioMixer.h"
#include "audio_chain/ALAudioOut.h"
#include "audio_chain/ALDSAudioPlayer.h"
#include "audio_chain/ALGraphicEqualizer.h"
#include "audio_chain/ALOggLogger.h"
#include "audio_chain/ALOggPlayer.h"
#include "audio_chain/ALPPMMeter.h"
#include "audio_chain/ALSwitch.h"
#include "audio_chain/ALVorbisCompressor.h"
#include "audio_chain/ALVorbisDecompressor.h"
#include "audio_chain/ALWaveLogger.h"
#include "audio_files/ACS_AAC.h"
#include "audio_files/ACS_FLAC.h"
#include "audio_files/ACS_MAC.h"
#include "audio_files/ACS_MPC.h"
#include "audio_files/ACS_TTA.h"
#include "audio_files/ACS_Vorbis.h"
#include "audio_files/ACS_WavPack.h"
#include "audio_files/ACS_WinMedia.h"
#include "audio_files/ACS_Wave.h"
#include "platform/forms/FormsControls.h"
#include "platform/forms/FormsDialogs.h"
#include "platform/forms/TILProgressBar.h"
#include "platform/shell/ShellInstanceLock.h"

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QProgressBar;

class TForm1Player : public QMainWindow {
 public:
  explicit TForm1Player(QWidget* AParent = nullptr);
  ~TForm1Player() override;
  TForm1Player(const TForm1Player&) = delete;
  TForm1Player& operator=(const TForm1Player&) = delete;

  // ---- Audio components of the play chain (sinks first: they go last)
  TALAudioOut ALAudioOut;
  TALPPMMeter ALPPMPlayMeter;
  TALGraphicEqualizer ALGraphicEQ;
  TALAudioMixer ALAudioMixer;
  TALSwitch ALAudioSwitch;
  TALSwitch ALOggSwitch;
  TALVorbisDecompressor ALVorbisDecompressor1;
  TALOggPlayer ALOggPlayer1;
  TALDSAudioPlayer ALDSAudioPlayer;
  // ---- and of the record chain
  TALOggLogger ALOggLogger;
  TALVorbisCompressor ALVorbisCompressor;
  TALWaveLogger ALWaveLogger;
  TALPPMMeter ALPPMRecMeter;
  TALAudioMixer ALAudioRecMixer;
  TALAudioIn ALAudioIn;

  // ---- Readers of playlist entries, one per input format, and of the temporary recording
  TWaveIn WaveIn1;
  TTTAIn TTAIn1;
  TVorbisIn VorbisIn1;
  TFLACIn FLACIn1;
  TMACIn MACIn1;
  TMPCIn MPCIn1;
  TWVIn WVIn1;
  TWMIn WMIn1;
  TMP3In MP3In1;
  TMP4In MP4In1;
  TAACIn AACIn1;
  TWaveIn WaveInRec;
  // ---- Conversion writers, the writers that finish a recording, the decoding writer
  TWaveOut WaveOut1;
  TTTAOut TTAOut1;
  TVorbisOut VorbisOut1;
  TFLACOut FLACOut1;
  TMACOut MACOut1;
  TMPCOut MPCOut1;
  TWVOut WVOut1;
  TWMAOut WMAOut1;
  TTTAOut TTAOutRec;
  TFLACOut FLACOutRec;
  TMACOut MACOutRec;
  TMPCOut MPCOutRec;
  TWVOut WVOutRec;
  TWMAOut WMAOutRec;
  TWaveOut WaveOutPConv;
  // References into the set above, never owners.
  TAuFileIn* FIn = nullptr;
  TAuOutput* CurrentOutput = nullptr;

  // ---- Panels
  QFrame* PanelPlayer = nullptr;
  QFrame* PanelTest = nullptr;
  QFrame* PanelEQ = nullptr;
  QFrame* PanelKar = nullptr;
  QFrame* PanelPlayMeter = nullptr;
  QFrame* PanelRecMeter = nullptr;
  QFrame* Panel2 = nullptr;
  QFrame* PanelSync = nullptr;

  // ---- Controls of PanelPlayer
  TFListBox* LBoxFiles = nullptr;
  TFSpeedButton* SpBtnPrevious = nullptr;
  TFSpeedButton* SpBtnPlay = nullptr;
  TFSpeedButton* SpBtnNext = nullptr;
  TFSpeedButton* SpBtnPause = nullptr;
  TFSpeedButton* SpBtnStop = nullptr;
  TFSpeedButton* SpBtnRec = nullptr;
  TFSpeedButton* SpBtnOpen = nullptr;
  TFSpeedButton* SpBtnSaveList = nullptr;
  TFSpeedButton* SpBtnCloseFile = nullptr;
  TFSpeedButton* SpBtnCloseAll = nullptr;
  TFSpeedButton* SpBtnRandom = nullptr;
  TFSpeedButton* SpBtnViewTxt = nullptr;
  TFSpeedButton* SpBtnRipFile = nullptr;
  TFSpeedButton* SpBtnProp = nullptr;
  TFSpeedButton* SpBtnClose = nullptr;
  QLabel* Panel1 = nullptr;
  QLabel* Panel3 = nullptr;
  QComboBox* CBoxFormat = nullptr;
  TFTrackBar* TrackBarPos = nullptr;
  TFTrackBar* TrackBarVol = nullptr;
  TFTrackBar* TrackBarRecVol = nullptr;
  QProgressBar* ProgressBar = nullptr;
  TILProgressBar* GaugeAVol1 = nullptr;
  TILProgressBar* GaugeAVol2 = nullptr;
  TILProgressBar* GaugeRecVol1 = nullptr;
  TILProgressBar* GaugeRecVol2 = nullptr;

  // ---- Equalizer panel: TrackBar1 .. TrackBar10 are TrackBars[0 .. 9]
  std::array<TFTrackBar*, 10> TrackBars{};
  std::array<QLabel*, 10> EQLabels{};
  TFSpeedButton* SpBtnReset = nullptr;

  // ---- Lyrics panel
  QPlainTextEdit* MemoKar = nullptr;
  TFSpeedButton* SpBtnSaveATxt = nullptr;
  QComboBox* ColorBoxATxt = nullptr;
  QComboBox* ComboBoxATxt = nullptr;
  QLabel* LabelSync = nullptr;
  TFTrackBar* TrackBarASync = nullptr;

  // ---- Hidden panel: data stores and device/format lists, kept as plain data
  TFDataList LBoxShortCut;
  TFDataList LBoxCDdrive;
  TFDataList LBoxCDTracknr;
  TFDataList LBoxLoadList;
  TFDataList LBoxProp;
  TFDataList LBoxAddData;
  TFDataList LBoxDataCopy;
  TFDataList LBoxMidiPath;
  TFDataList Memo1;
  TFDataList CBoxPlay;
  TFDataList CBoxRec;
  TFDataList CBoxMPlayDev;
  TFDataList CBoxSRate;
  TFDataList CBoxBits;
  TFDataList CBoxBuffer;
  TFSpeedButton* SpBtnTest = nullptr;

  // ---- Menu
  QMenu* MenuFile = nullptr;
  QMenu* MenuView = nullptr;
  QMenu* MenuAction = nullptr;
  QMenu* MenuActionPlay = nullptr;
  QMenu* MenuHelp = nullptr;
  QAction* MenuOpenAudioFile = nullptr;
  QAction* MenuOpenPlayList = nullptr;
  QAction* MenuSavePlayList = nullptr;
  QAction* MenuSavePlayListAs = nullptr;
  QAction* MenuRipFile = nullptr;
  QAction* MenuRec = nullptr;
  QAction* MenuCloseRec = nullptr;
  QAction* MenuCloseFile = nullptr;
  QAction* MenuCloseAll = nullptr;
  QAction* MenuQuit = nullptr;
  QAction* MenuAudioProperties = nullptr;
  QAction* ViewHideLyricsWindow1 = nullptr;
  QAction* MenuPlay2 = nullptr;
  QAction* MenuRepeatPlay = nullptr;
  QAction* MenuPause = nullptr;
  QAction* MenuStop = nullptr;
  QAction* MenuOpenHelp = nullptr;
  QAction* MenuHomePage = nullptr;
  QAction* MenuSupport = nullptr;
  QAction* MenuDownload = nullptr;
  QAction* MenuAbout = nullptr;
  QAction* MenuDownDirectX = nullptr;
  // The action list's three web actions (category "Internet").
  QAction* BrowseURL1 = nullptr;
  QAction* BrowseURL3 = nullptr;
  QAction* BrowseURL4 = nullptr;

  // ---- Dialogs
  TFFileDialog OpenDlg;
  TFFileDialog OpenDlgRip;
  TFFileDialog SaveListDlg;
  TFFileDialog SaveRecDlg;
  TFFileDialog SaveTextDlg;

  // ---- Timers
  TFTimer* TimerMess = nullptr;
  TFTimer* TimerProp = nullptr;
  TFTimer* TimerAKar = nullptr;
  TFTimer* TimerMKar = nullptr;

  // ---- State
  int Selected = -1;
  int OldSelected = -1;
  int RandomItems = -1;
  int RndmSong = -1;
  int iTxtCount = 0;
  int iCorr = 0;
  int iPlayedTxt = 0;
  int iOldMLng = 0;
  int iSampleRate = 0;
  int iBits = 0;
  int iBufSize = 0;
  std::int64_t iWavPos = 0;
  std::int64_t iOggCurSamp = 0;
  std::int64_t iOggSampCnt = 0;
  bool Ripping = false;
  bool RipAgain = false;
  bool TmpListSaved = false;
  bool InUse = false;
  bool ListOpened = false;
  bool ListChange = false;
  bool RepeatPlay = false;
  bool ChooseProp = false;
  bool LoadStartFile = false;
  bool LoadDemo = false;
  bool APlay = false;
  bool MPlayCreated = false;
  bool MidiPause = false;
  bool PlayAKar = false;
  bool NextOrPrev = false;
  bool BeginPlay = false;
  bool DblClickPlay = false;
  bool ClickFoundMissing = false;  // the last click on the list chose an entry whose file is gone
  bool DoPosChange = false;
  bool ConvProgress = false;
  bool Progress = false;
  bool WillRec = false;
  bool Recording = false;
  bool ClosingRec = false;
  bool PropOKStop = false;
  bool WillCloseApp = false;
  bool ReadyClose = false;
  bool Form1Ready = false;
  bool Form2Ready = false;
  bool Form3Ready = false;
  std::string sFileName;
  std::string sListName;
  std::string sExt;
  std::string sRipExt;
  std::string sRExt;
  std::string sRecFileName;
  std::string sRippedName;
  std::string sTxtCount = "0";
  std::string sWCount = "0";
  std::string sTotCount = "0";
  std::string sSampCount = "0";
  std::string sAddIndex = "0";
  std::string sAppDir;
  std::string sTempDir;
  std::string sStrtFileName;
  std::string sHelpDir;
  // The program's command line (parameter 0 is the program).
  std::vector<std::string> ParamStr;

  bool GetKeyPreview() const { return FKeyPreview; }
  void SetKeyPreview(bool AValue);

  // Handlers, named after control and event (virtual, so tests can watch them).
  // ---- Start-up and shutdown
  virtual void FormCreate();
  virtual void FormShow();
  virtual void TimerMessTimer();
  virtual void DirectXWarning();
  virtual void SpBtnCloseClick();
  virtual void BeforeClose();
  virtual void MenuOpenHelpClick();
  // Hands the target to the desktop; one that cannot be opened is said, naming AWhat.
  void OpenOrSayWhy(const std::string& ATarget, const std::string& AWhat);
  virtual void MenuSupportClick();
  virtual void MenuAboutClick();
  virtual std::string GetTempDirectory();
  virtual void GetDirectXVersion();
  virtual std::string ExtractLongPathName(const std::string& AShortPathName);
  // ---- Settings file
  virtual void WritePropFile();
  // ---- Audio properties
  virtual void SpBtnPropClick();
  virtual void TimerPropTimer();
  virtual void CBoxPlayChange();
  virtual void CBoxRecChange();
  virtual void CBoxMPlayDevChange();
  virtual void CBoxSRateChange();
  virtual void CBoxBitsChange();
  virtual void CBoxBufferChange();
  // ---- Playlist
  virtual void SpBtnOpenClick();
  virtual void MenuOpenAudioFileClick();
  virtual void MenuOpenPlayListClick();
  virtual void SpBtnSaveListClick();
  virtual void MenuSavePlayListAsClick();
  virtual void SpBtnCloseFileClick();
  virtual void SpBtnCloseAllClick();
  // ---- Recording
  virtual void SpBtnRecClick();
  virtual void MenuCloseRecClick();
  virtual void CBoxFormatChange();
  virtual void SaveRecDlgClose();
  virtual void TTAOutRecDone(TAuOutput* Sender);
  virtual void FLACOutRecDone(TAuOutput* Sender);
  virtual void MACOutRecDone(TAuOutput* Sender);
  virtual void MPCOutRecDone(TAuOutput* Sender);
  virtual void WVOutRecDone(TAuOutput* Sender);
  virtual void WMAOutRecDone(TAuOutput* Sender);
  virtual void TTAOutRecProgress(TAuOutput* Sender);
  virtual void FLACOutRecProgress(TAuOutput* Sender);
  virtual void MACOutRecProgress(TAuOutput* Sender);
  virtual void MPCOutRecProgress(TAuOutput* Sender);
  virtual void WVOutRecProgress(TAuOutput* Sender);
  virtual void WMAOutRecProgress(TAuOutput* Sender);
  // Stops capture and finishes the recording; disarms an armed one.
  virtual void CloseRec();
  virtual void RecConvertSave();
  virtual void RecDone();
  // A recorder could not write: the recording in progress ends with what it holds.
  virtual void RecorderFailed(const std::string& AMessage);
  void ALAudioInError(TObject* Sender, const std::string& ErrorText, int ErrorCode, bool& Handled);
  // The recorder for the target's format gets its file, then capture starts. False when the
  // device refused: the refusal has been shown and nothing is left armed.
  bool StartCapture();
  // Where a recording in a converted format is captured first.
  std::string TempRecordFile() const;
  // ---- Lyrics
  virtual void SpBtnViewTxtClick();
  virtual void SpBtnSaveATxtClick();
  virtual void ColorBoxATxtChange();
  virtual void ComboBoxATxtChange();
  virtual void TrackBarASyncChange();
  virtual void TrackBarASyncKeyDown(int& AKey, Qt::KeyboardModifiers AShift);
  virtual void TimerAKarTimer();
  // An entry's ".skar" file: its path without the extension, "_", the extension without its
  // dot, ".skar" ("Song.MP3" → "Song_mp3.skar").
  static std::string KarFileOf(const std::string& APath, const std::string& AExt);
  // The ".skar" file beside an entry that has just started playing (lower-case extension).
  virtual void LoadAKarFile(const std::string& APath, const std::string& AExt);
  virtual void GetMidiLyrics();
  // Karaoke from its first fragment, when it is active and not yet running.
  void StartAKarTimer();
  // After a pause: the player back at the karaoke's last position, the timer on again.
  void ResumeAKar();
  // The play position the karaoke compares with (Ogg: 1000 × packets).
  std::int64_t AKarPosition();
  // Karaoke off, its lists, counters and the memo cleared.
  void ClearAKar();
  // Selects ALength characters of the memo from AStart (a line break counts one).
  void SelectMemoKar(int AStart, int ALength);
  // ---- Playback routing and transport
  virtual void LBoxFilesClick();
  virtual void LBoxFilesDblClick();
  virtual void WaveOutPConvDone(TAuOutput* Sender);
  virtual void WaveOutPConvProgress(TAuOutput* Sender);
  virtual void SpBtnPlayClick();
  virtual void SpBtnPauseClick();
  virtual void SpBtnStopClick();
  virtual void SpBtnNextClick();
  virtual void SpBtnPreviousClick();
  virtual void MenuRepeatPlayClick();
  virtual void PlayNext();
  virtual void FormKeyDown(int& AKey, Qt::KeyboardModifiers AShift);
  virtual void FormKeyUp(int& AKey, Qt::KeyboardModifiers AShift);
  virtual void FormKeyPress(int& AKey);
  virtual void TimerMKarTimer();
  virtual void ALDSAudioPlayerProgress(TObject* Sender, std::int64_t StartSample, std::int64_t EndSample,
                                       std::int64_t CurrentSample);
  virtual void ALDSAudioPlayerStop(TObject* Sender);
  virtual void ALOggPlayer1Progress(TObject* Sender, std::int64_t StartSample, std::int64_t EndSample,
                                    std::int64_t CurrentSample);
  virtual void ALOggPlayer1Stop(TObject* Sender);
  // ---- Position, volume, equalizer and meters
  virtual void TrackBarPosChange();
  virtual void TrackBarVolChange();
  virtual void TrackBarRecVolChange();
  virtual void TrackBarVolKeyDown(int& AKey, Qt::KeyboardModifiers AShift);
  virtual void TrackBarRecVolKeyDown(int& AKey, Qt::KeyboardModifiers AShift);
  virtual void TrackBar1Change();
  virtual void SpBtnResetClick();
  virtual void ALPPMPlayMeterValueChange(TObject* Sender, int AChannel, double AValue, double AMin, double AMax);
  virtual void ALPPMRecMeterValueChange(TObject* Sender, int AChannel, double AValue, double AMin, double AMax);
  // ---- Batch conversion
  virtual void SpBtnRipFileClick();
  virtual void OutputDone(TAuOutput* Sender);
  virtual void OutputProgress(TAuOutput* Sender);

  // The eight conversion writers, the six that finish recordings, and all of them with the
  // decoding writer first (the order the close sequence stops them in).
  std::vector<TAuOutput*> RipWriters();
  std::vector<TAuOutput*> RecordWriters();
  std::vector<TAuOutput*> AllWriters();

  // The position slider moved by code: its range and position, without seeking.
  void SetTrackBarPos(std::int64_t AMax, std::int64_t APosition);
  // Both play gauges to 0.
  void ClearPlayGauges();

 protected:
  void showEvent(QShowEvent* AEvent) override;
  void closeEvent(QCloseEvent* AEvent) override;
  void changeEvent(QEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void CreateComponents();
  void WireComponents();
  void CreatePlayerPanel();
  void CreateEqualizerPanel();
  void CreateLyricsPanel();
  void CreateHiddenPanel();
  void CreateMenu();
  void CreateDialogs();
  void CreateTimers();
  void NameControls();
  void StopComponents();

  // Each area's own helpers and state follow in its section, next to the file that holds it.
  // ---- Start-up, shutdown and settings (Unit1PlayerStartup.cpp, Unit1PlayerSettings.cpp)
 public:
  // The program file's name, the temporary folder as the system gave it, and what stands for
  // the DirectX version (the media layer's).
  std::string sAppName;
  std::string sTmpDir;
  std::string sDirX;
  // What FormCreate reads as the command line (parameter 0 the program) in place of the
  // application's; an empty list gives the application's back.
  static void SetCommandLine(std::vector<std::string> AParams);
  // Another running program holds the folders: this one ended at once without touching them.
  bool OtherInstanceRunning() const { return FOtherInstance; }

 private:
  // Reads and applies the settings file; sets ChooseProp.
  void ReadPropFile();
  // Applies the values of a valid settings file.
  void ApplyProps(const TSettingsFile& ASettings);
  // The handlers the reader runs when it has no valid file; AFirstStart also resets the format.
  void ApplyDefaultProps(bool AFirstStart);
  // The files a run leaves in the temporary folder; a leftover recording is kept, not deleted.
  void DeleteTempFiles();
  void KeepLeftoverRecording();
  // The lyrics demo of the program folder into the public one, when it is not there yet.
  void CopyLyricsDemo();
  // The demo playlist and every file it names are in the public folder.
  bool LyricsDemoAvailable() const;
  // The installation check of the libraries; true when all are there.
  bool LibrariesInstalled();
  bool PropDialogVisible() const;
  // Esc: a running recording is finished first, then the process ends.
  void EndAtEscape();
  void EndProgram();
  static std::vector<std::string>& CommandLineOverride();
  TShellInstanceLock FInstanceLock;
  bool FOtherInstance = false;

  // ---- Audio properties (Unit1PlayerProp.cpp)
 public:
  // The seven choices of the properties dialog, as indexes of their lists.
  struct TPropChoice {
    int Format = 0;
    int MidiDevice = -1;
    int PlayDevice = -1;
    int RecordDevice = -1;
    int SampleRate = -1;
    int Bits = -1;
    int BufferSize = -1;
    bool operator==(const TPropChoice&) const = default;
  };
  // What the window's own lists select now.
  TPropChoice PropChoice() const;
  // A confirmed choice is being applied, from OK to the timer's last step: Play waits.
  bool PropApplying() const;
  // False, after telling the user, while a confirmed choice may not be applied (a track
  // change, a batch conversion or another long operation runs).
  bool PropMayApply();
  // Stops what plays (it plays again at the end) and applies AChoice step by step.
  void StartPropApplication(const TPropChoice& AChoice);

 private:
  void SetCaptureFormat(void (TALAudioFormat::*ASet)(std::uint32_t), int AValue);
  bool RecordingConverted() const;
  TPropChoice FPropPending;

  // ---- Playlist (Unit1PlayerPlaylist.cpp)
 public:
  // Appends the playlist file named by sStrtFileName (the command line's, the demo's and the
  // batch's own list); an invalid one leaves the list as it was.
  void LoadStrtFile();
  // The save-changes prompt; Cancel ends the calling operation with a silent abort.
  void SaveChanges();
  // Writes the list to SaveListDlg's file name, with the extension ".slist".
  void SaveList();
  void CloseSelected();
  void CloseAllFiles();
  // Clears the file name of every entry reader, which closes it.
  void FriaSelected();
  int PlaylistCount() const;
  // The four lists at AIndex; Selected is left as it is.
  void SelectEntry(int AIndex);

 private:
  // False, with a message, for a path that no saved list could hold.
  bool AddEntry(const std::string& AName, const std::string& APath, const std::string& ADrive,
                const std::string& ATrack);
  // A valid playlist file; false when it cannot be read or is not valid.
  bool ReadPlaylistFile(const std::string& APath, TPlaylistFile& AList);
  void AppendPlaylist(const TPlaylistFile& AList, const std::string& APlaylistPath);
  void SelectAfterAddition();
  // The paths, then the drive fields; the flags are left alone.
  void WritePlaylist(const std::string& APath);
  void DeleteDecodedFiles();

  // ---- Playback routing and transport (Unit1PlayerRouting.cpp, Unit1PlayerTransport.cpp)
 public:
  // Selects LBoxFiles' item index as the current entry and shows its length, playing nothing.
  virtual void SetItemIndex();
  // Plays the entry at Selected.
  virtual void PlaySelected();
  // Selected := a random index (a second draw when the first repeats the last).
  void RandomGen();
  // The random play's generator, seeded once per run; tests seed it themselves.
  static void SeedRandom(unsigned ASeed);
  // The decoded temporary WAV of entry AIndex.
  std::string PlayTempName(int AIndex) const;
  // True while the MIDI library plays or holds a paused entry that this window started.
  bool MidiActive() const { return FMidiActive; }

 private:
  enum class TRoute { None, DirectShow, Ogg, Decode, Midi };
  static TRoute RouteOf(const std::string& AExt);
  TAuFileIn* DecodeReader(const std::string& AExt);
  static bool EntryFileExists(const std::string& APath);
  std::string EntryPath(int AIndex) const;
  std::string DisplayName(int AIndex) const;
  void SelectInLists(int AIndex);
  void PlayingState();
  void PausedState();
  void StoppedState();
  void ShowLength(std::uint32_t ASeconds);
  void ShowMidiLength(int AMilliseconds);
  void ShowFileName(const std::string& AName);
  void ShowTooShort();
  void ResetPlayState();
  void StopMidiPlayback();
  void CloseDirectPlayers();
  void ClearEntryReaders();
  void DeleteTempOf(int AIndex);
  void StartPlayer(bool AOgg, const std::string& APath);
  void ShowPlayerLength(bool AOgg, const std::string& APath);
  void EntryStarted();
  void PlayDirect();
  void PlayDecoded();
  void PlayMidi();
  void FailureTail();
  void PlayNextQueued();
  void EndOggTrack();
  // The output's errors: one found while the chain plays stops playback and is said.
  void ALAudioOutError(TObject* Sender, const std::string& ErrorText, int ErrorCode, bool& Handled);
  void OutputRefused(const std::string& AMessage);
  // Runs AStep; anything but a silent abort it throws is shown and makes it return false.
  template <class F>
  bool Reported(F&& AStep);

  // The MIDI library was started by path M and not yet stopped (also while it is paused).
  bool FMidiActive = false;
  // The track change follows a track's own end (not the user's Next, Previous or Stop).
  bool FTrackEnded = false;
  // An Ogg entry has reached its end position; the next entry waits for the stream's own end,
  // so that what the decoder and the mixer still hold plays out.
  bool FOggTail = false;
  // After the last track's own end: stops the mixer and flushes the output once its tail has
  // played out.
  void TailTimerTimer();
  TFTimer* FTailTimer = nullptr;
  // Documents and pages handed to the desktop whose opener is still watched, each with how a
  // box names it; the timer asks the shell how they ended.
  TFTimer* FOpenTimer = nullptr;
  std::vector<std::pair<std::string, std::string>> FOpening;
  void OpenTimerTimer();
  // Entries skipped in a row as unplayable (too short); a whole pass of them stops.
  int FUnplayableRun = 0;
  // Counts the stops: a queued next step of an earlier run is dropped.
  std::uint64_t FPlayRun = 0;

  // ---- Recording (Unit1PlayerRecord.cpp)
  int FormatIndexOf(const std::string& AExt) const;
  void ResetRecToIdle();
  void FinalRecButtons();
  void ClearRecGauges();
  void ShowFileNamePanel();
  void RecConvertFailure();
  void RecWriterDone(TAuOutput* AWriter);
  void RecWriterProgress(TAuOutput* AWriter);
  void RecEndStep();
  // Moves the temporary recording where the user can find it; returns where it is now.
  std::string KeepFailedRecording(const std::string& ATarget);
  // Of the conversion that just ended: why it failed ('' when it did not), and its target.
  std::string FRecFailure;
  std::string FRecTarget;
  // The file the conversion writes beside its target until it is whole, and the note in the
  // temporary folder that names it for the next start, should the program be killed.
  std::string FRecTemporary;
  std::string RecTemporaryNote() const;
  void EndRecTemporary();
  void ClearKilledRecordingConversion();

  // ---- Lyrics (Unit1PlayerLyrics.cpp)
  // The last fragment has been highlighted: nothing moves until karaoke starts again.
  bool FAKarLastShown = false;

  // ---- Batch conversion (Unit1PlayerRip.cpp)
 public:
  enum TShortcutLocation { slDesktop, slStartMenu, slSendTo, slQuickLaunch };
  void FinishRip();
  bool IsFileInUse(const std::string& AFileName);
  // The link's path, or "" when none was written (only the desktop gets one).
  std::string CreateShortcut(const std::string& ASourceFileName, TShortcutLocation ALocation,
                             const std::string& ASubFolder, const std::string& AWorkingDir,
                             const std::string& AParameters, const std::string& ADescription);
  // Where the batch keeps the user's playlist meanwhile.
  std::string RipListFile() const;
  // Stop during a batch: the converting entry ends, the batch goes on.
  void StopRipEntry();
  // At start: what writes killed half-way left in the program's own folders (the temporaries
  // of conversions, settings, the demo list and the working list) and beside a take whose
  // conversion was noted, and an earlier file an older program kept aside while it converted
  // over it.
  void ClearKilledWrites();

 private:
  struct TRipFailure {
    std::string Name;
    std::string Why;
  };
  // Entries of this batch that could not be converted, shown when it ends.
  std::vector<TRipFailure> FRipFailures;
  // The playlist's file, flags and selection before the batch, given back with its entries.
  std::string FRipListName;
  bool FRipListOpened = false;
  bool FRipListChange = false;
  int FRipSelected = -1;
  // The display name of the entry that converts.
  std::string FRipName;
  // The converting entry is written under a temporary name beside the file it makes
  // (FRipTarget, where links lead), which takes that name at the end: a whole conversion
  // over any earlier file, a stopped one or the good part of a damaged source only where no
  // earlier file is; else it is removed.
  std::string FRipTarget;
  std::string FRipTemporary;
  bool FRipStopped = false;
  enum class TRipEnd { Whole, Part, Nothing };
  bool StartRipTemporary();
  void EndRipTemporary(TRipEnd AEnd);
  // Steps up to the first entry; false when the batch ended there.
  bool StartBatch();
  // Goes through the entries from Selected until one starts or the batch ends.
  void RipEntries();
  bool NextRipEntry();
  [[noreturn]] void CancelRip(const std::string& AMessage);
  // The batch's end, by its last entry or cancelled: the message, then the user's list back.
  void EndRip(const std::string& AMessage);
  void RestorePlaylist();
  // False when the user cancels the quit at its prompt.
  bool SaveRipListOnQuit();
  std::string WithRipFailures(const std::string& AMessage) const;
  int RipFormat() const;

  // ---- Window
  bool FKeyPreview = false;
  bool FShown = false;
  // An equalizer slider changed while the user still drags it: applied on release.
  bool FEqualizerChangePending = false;
  bool FResetting = false;
  // All ten bands as the sliders stand; each write spins for more than 10 ms.
  void WriteEqualizerBands();
  // Slider changes made by AChanges reach the equalizer once, by ASettle, after them all.
  void JoinEqualizerChanges(const std::function<void()>& AChanges, const std::function<void()>& ASettle);
};
