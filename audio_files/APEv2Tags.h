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
  void SetArtist(std::string AV) { SetWide("Artist", std::move(AV)); }
  std::string Composer() const { return GetWide("Composer"); }
  void SetComposer(std::string AV) { SetWide("Composer", std::move(AV)); }
  std::string Album() const { return GetWide("Album"); }
  void SetAlbum(std::string AV) { SetWide("Album", std::move(AV)); }
  std::string DebutAlbum() const { return GetWide("Debut album"); }
  void SetDebutAlbum(std::string AV) { SetWide("Debut album", std::move(AV)); }
  std::string Publisher() const { return GetWide("Publisher"); }
  void SetPublisher(std::string AV) { SetWide("Publisher", std::move(AV)); }
  std::string Conductor() const { return GetWide("Conductor"); }
  void SetConductor(std::string AV) { SetWide("Conductor", std::move(AV)); }
  std::string Copyright() const { return GetWide("Copyright"); }
  void SetCopyright(std::string AV) { SetWide("Copyright", std::move(AV)); }
  std::string ISBN() const { return GetAnsi("ISBN"); }
  void SetISBN(std::string AV) { SetAnsi("ISBN", std::move(AV)); }
  std::string ISRC() const { return GetAnsi("ISRC"); }
  void SetISRC(std::string AV) { SetAnsi("ISRC", std::move(AV)); }
  std::string BarCode() const { return GetAnsi("EAN/UPC"); }
  void SetBarCode(std::string AV) { SetAnsi("EAN/UPC", std::move(AV)); }
  std::string LabelCode() const { return GetAnsi("LC"); }
  void SetLabelCode(std::string AV) { SetAnsi("LC", std::move(AV)); }
  std::string Catalog() const { return GetAnsi("Catalog"); }
  void SetCatalog(std::string AV) { SetAnsi("Catalog", std::move(AV)); }
  std::string Language() const { return GetWide("Language"); }
  void SetLanguage(std::string AV) { SetWide("Language", std::move(AV)); }
  std::string Genre() const { return GetWide("Genre"); }
  void SetGenre(std::string AV) { SetWide("Genre", std::move(AV)); }
  std::string Year() const { return GetWide("Year"); }  // read through the wide text
  void SetYear(std::string AV) { SetAnsi("Year", std::move(AV)); }
  std::string RecordDate() const { return GetAnsi("Record Date"); }
  void SetRecordDate(std::string AV) { SetAnsi("Record Date", std::move(AV)); }
  std::string RecordLocation() const { return GetWide("Record Location"); }
  void SetRecordLocation(std::string AV) { SetWide("Record Location", std::move(AV)); }
  std::string File_() const { return GetWide("File"); }
  void SetFile_(std::string AV) { SetWide("File", std::move(AV)); }
  std::string Related() const { return GetWide("Related"); }
  void SetRelated(std::string AV) { SetWide("Related", std::move(AV)); }
  std::string Abstract() const { return GetWide("Abstract"); }
  void SetAbstract(std::string AV) { SetWide("Abstract", std::move(AV)); }
  std::string Bibliography() const { return GetWide("Bibliography"); }
  void SetBibliography(std::string AV) { SetWide("Bibliography", std::move(AV)); }
  std::string Track() const { return GetAnsi("Track"); }
  void SetTrack(std::string AV) { SetAnsi("Track", std::move(AV)); }
  std::string Title() const { return GetWide("Title"); }
  void SetTitle(std::string AV) { SetWide("Title", std::move(AV)); }
  std::string SubTitle() const { return GetWide("Subtitle"); }
  void SetSubTitle(std::string AV) { SetWide("Subtitle", std::move(AV)); }
  std::string Comment() const { return GetWide("Comment"); }
  void SetComment(std::string AV) { SetWide("Comment", std::move(AV)); }
};

// Reads the APEv2 tag whose footer ends the source into Tags: the text items
// Artist, Album, Copyright, Genre, Year, Track and Title (keys compared with case).
// Without a footer of version 2000 Tags is left as it was; a damaged tag ends the
// reading with what was read before it.
void ReadApe2Tags(TAuByteSource& AStream, TAPEv2Tags& ATags);
// The same for a file descriptor (its offset is not moved).
void ReadApe2Tags(int AFile, TAPEv2Tags& ATags);
