// SPDX-License-Identifier: MIT
// Why a movie failed, as one stable code: the same for the embedding call, for programs that
// derive their own converter and for the records of reelscan-batch, so a program can branch on
// it. Codes are only ever added; a code's name never changes meaning.
#pragma once

#include <cstdint>
#include <string_view>

namespace reelscan {

enum class ErrorCode : uint8_t {
    None = 0,
    // Given by a conversion.
    HeaderCutShort,  // fewer than the 8 bytes of a header
    NotAMovie,       // no movie signature
    BadHeader,       // the length the header announces is below 8
    BodyCutShort,    // the movie ends before its body does (the length announced, or the end
                     // of its compressed stream)
    BodyDamaged,     // the compressed body does not inflate, or inflates past the length
    OutOfMemory,     // memory ran out while loading or converting
    PageTooLarge,    // the page would exceed the limit set for it
    // Given by programs that read movies from files and write pages.
    CannotOpen,        // the file cannot be opened
    CannotRead,        // reading it failed (a directory, an I/O error)
    WriteFailed,       // the page cannot be written (its directory, the disk, a size limit)
    OutsideOutDir,     // the path leads out of the current directory, so it has no place there
    NotAFile,          // the name is not a regular file (a named pipe, a device, a socket)
    LinkInOutDir,      // a folder on the page's way below the output directory is a link
    OutOfDescriptors,  // no file descriptor was left to open the file or its folder
    // Given by a conversion, added since.
    ResultsTooLarge,  // the texts and links would exceed the limit set for them
};

/// Every code but None, in the order above.
inline constexpr ErrorCode allErrorCodes[] = {
    ErrorCode::HeaderCutShort, ErrorCode::NotAMovie,        ErrorCode::BadHeader,
    ErrorCode::BodyCutShort,   ErrorCode::BodyDamaged,      ErrorCode::OutOfMemory,
    ErrorCode::PageTooLarge,   ErrorCode::CannotOpen,       ErrorCode::CannotRead,
    ErrorCode::WriteFailed,    ErrorCode::OutsideOutDir,    ErrorCode::NotAFile,
    ErrorCode::LinkInOutDir,   ErrorCode::OutOfDescriptors, ErrorCode::ResultsTooLarge,
};

/// The code's name as records carry it ("not_a_movie"); "" for None.
constexpr std::string_view errorCodeName(ErrorCode code) {
    switch (code) {
        case ErrorCode::None:
            return "";
        case ErrorCode::HeaderCutShort:
            return "header_cut_short";
        case ErrorCode::NotAMovie:
            return "not_a_movie";
        case ErrorCode::BadHeader:
            return "bad_header";
        case ErrorCode::BodyCutShort:
            return "body_cut_short";
        case ErrorCode::BodyDamaged:
            return "body_damaged";
        case ErrorCode::OutOfMemory:
            return "out_of_memory";
        case ErrorCode::PageTooLarge:
            return "page_too_large";
        case ErrorCode::CannotOpen:
            return "cannot_open";
        case ErrorCode::CannotRead:
            return "cannot_read";
        case ErrorCode::WriteFailed:
            return "write_failed";
        case ErrorCode::OutsideOutDir:
            return "outside_out_dir";
        case ErrorCode::NotAFile:
            return "not_a_file";
        case ErrorCode::LinkInOutDir:
            return "link_in_out_dir";
        case ErrorCode::OutOfDescriptors:
            return "out_of_descriptors";
        case ErrorCode::ResultsTooLarge:
            return "results_too_large";
    }
    return "";
}

/// The converter's message for a code a conversion gives, as its diagnostic carries it after
/// "reelscan: error: "; "" for the others, whose messages name a file and a system error.
constexpr std::string_view conversionMessage(ErrorCode code) {
    switch (code) {
        case ErrorCode::HeaderCutShort:
            return "Can't read the header of file";
        case ErrorCode::NotAMovie:
            return "Illegal Header - not a Corvane Tessel File";
        case ErrorCode::BadHeader:
            return "file size is too short";
        case ErrorCode::BodyCutShort:
            return "the movie ends before its body does";
        case ErrorCode::BodyDamaged:
            return "the compressed body is damaged";
        case ErrorCode::OutOfMemory:
            return "out of memory";
        case ErrorCode::PageTooLarge:
            return "page larger than the limit";
        case ErrorCode::ResultsTooLarge:
            return "results larger than the limit";
        default:
            return "";
    }
}

}  // namespace reelscan
