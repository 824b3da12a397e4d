// The web addresses the help menu and the start-up checks open, and the support address.
#pragma once

inline constexpr const char* kHomePageAddress = "https://velmormini.example/";
inline constexpr const char* kDownloadAddress = "https://velmormini.example/download/";
inline constexpr const char* kDirectXAddress = "https://media.velmormini.example/download/";
inline constexpr const char* kDirectXHost = "media.velmormini.example";
inline constexpr const char* kSupportAddress = "support@velmormini.example";
