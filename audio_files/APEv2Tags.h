// APEv2 tags: the key set and the reader of a tag at the end of a stream.
#pragma once

#include <string>
#include <utility>

#include "audio_files/TagContainer.h"
#include "audio_files/TagSource.h"

class TAPEv2Tags : public TAuTags {
 public:
  TAPEv2Tags();

  std::string Artist() const { return GetWide("Artist"); }
  void SetArtist(std::string V) { SetWide("Artist", std::move(V)); }
  std::string Composer() const { return GetWide("Composer"); }
  void SetComposer(std::string V) { SetWide("Composer", std::move(V)); }
  std::string Album() const { return GetWide("Album"); }
  void SetAlbum(std::string V) { SetWide("Album", std::move(V)); }
  std::string DebutAlbum() const { return GetWide("Debut album"); }
  void SetDebutAlbum(std::string V) { SetWide("Debut album", std::move(V)); }
  std::string Publisher() const { return GetWide("Publisher"); }
  void SetPublisher(std::string V) { SetWide("Publisher", std::move(V)); }
  std::string Conductor() const { return GetWide("Conductor"); }
  void SetConductor(std::string V) { SetWide("Conductor", std::move(V)); }
  std::string Copyright() const { return GetWide("Copyright"); }
  void SetCopyright(std::string V) { SetWide("Copyright", std::move(V)); }
  std::string ISBN() const { return GetAnsi("ISBN"); }
  void SetISBN(std::string V) { SetAnsi("ISBN", std::move(V)); }
  std::string ISRC() const { return GetAnsi("ISRC"); }
  void SetISRC(std::string V) { SetAnsi("ISRC", std::move(V)); }
  std::string BarCode() const { return GetAnsi("EAN/UPC"); }
  void SetBarCode(std::string V) { SetAnsi("EAN/UPC", std::move(V)); }
  std::string LabelCode() const { return GetAnsi("LC"); }
  void SetLabelCode(std::string V) { SetAnsi("LC", std::move(V)); }
  std::string Catalog() const { return GetAnsi("Catalog"); }
  void SetCatalog(std::string V) { SetAnsi("Catalog", std::move(V)); }
  std::string Language() const { return GetWide("Language"); }
  void SetLanguage(std::string V) { SetWide("Language", std::move(V)); }
  std::string Genre() const { return GetWide("Genre"); }
  void SetGenre(std::string V) { SetWide("Genre", std::move(V)); }
  std::string Year() const { return GetWide("Year"); }  // read through the wide text
  void SetYear(std::string V) { SetAnsi("Year", std::move(V)); }
  std::string RecordDate() const { return GetAnsi("Record Date"); }
  void SetRecordDate(std::string V) { SetAnsi("Record Date", std::move(V)); }
  std::string RecordLocation() const { return GetWide("Record Location"); }
  void SetRecordLocation(std::string V) { SetWide("Record Location", std::move(V)); }
  std::string File_() const { return GetWide("File"); }
  void SetFile_(std::string V) { SetWide("File", std::move(V)); }
  std::string Related() const { return GetWide("Related"); }
  void SetRelated(std::string V) { SetWide("Related", std::move(V)); }
  std::string Abstract() const { return GetWide("Abstract"); }
  void SetAbstract(std::string V) { SetWide("Abstract", std::move(V)); }
  std::string Bibliography() const { return GetWide("Bibliography"); }
  void SetBibliography(std::string V) { SetWide("Bibliography", std::move(V)); }
  std::string Track() const { return GetAnsi("Track"); }
  void SetTrack(std::string V) { SetAnsi("Track", std::move(V)); }
  std::string Title() const { return GetWide("Title"); }
  void SetTitle(std::string V) { SetWide("Title", std::move(V)); }
  std::string SubTitle() const { return GetWide("Subtitle"); }
  void SetSubTitle(std::string V) { SetWide("Subtitle", std::move(V)); }
  std::string Comment() const { return GetWide("Comment"); }
  void SetComment(std::string V) { SetWide("Comment", std::move(V)); }
};

// Reads the APEv2 tag whose footer ends the source into Tags: the text items
// Artist, Album, Copyright, Genre, Year, Track and Title (keys compared with case).
// Without a footer of version 2000 Tags is left as it was; a damaged tag ends the
// reading with what was read before it.
void ReadApe2Tags(TAuByteSource& Stream, TAPEv2Tags& Tags);
// The same for a file descriptor (its offset is not moved).
void ReadApe2Tags(int File, TAPEv2Tags& Tags);
