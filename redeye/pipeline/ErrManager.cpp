/*
 * Implements the error manager as functions that CreateErrManager puts into the slots of each
 * ErrManager. Enter and Leave bracket an operation, and SetError between them fills the manager's
 * single record and makes it current. errorLevel tells ordinary calls from those made during
 * clean-up: it decides whether Enter drops the current error and whether Leave reports it.
 * callDepth follows the nesting while the call log is on and decides when that log is started
 * anew.
 */
#include "ErrManager.h"

#include <cstdlib>
#include <cstring>

#include "EngineDateTime.h"

namespace irisweep {

namespace {

ErrManager* g_defaultManager = nullptr;

// Cuts text that does not fit, always terminates it, and treats null as empty.
void CopyCut(char* to, std::size_t size, const char* from) {
    std::snprintf(to, size, "%s", from != nullptr ? from : "");
}

void Flush(ErrManager* em) {
    std::fflush(em->callLog);
}

// Leaves the CALLROOT element open; CloseCallLog ends it. On failure callLog stays null, and the
// writers skip their output.
void OpenCallLog(ErrManager* em) {
    em->callLog = std::fopen(em->callLogPath, "w");
    if (em->callLog == nullptr) return;
    char date[kEngineDateTimeSize];
    FormatEngineDateTime(date);
    std::fprintf(em->callLog, "<?xml version=\"1.0\" encoding=\"Shift_JIS\" ?>\n");
    std::fprintf(em->callLog, "<CALLROOT DateTime=\"%s\" >", date);
    Flush(em);
}

void CloseCallLog(ErrManager* em) {
    if (em->callLogOn != 0 && em->callLog != nullptr) {
        std::fprintf(em->callLog, "\n</STARTMODULE>");
        std::fprintf(em->callLog, "\n</CALLROOT>");
        std::fclose(em->callLog);
        em->callLog = nullptr;
        em->callDepth = 0;
    }
    em->startModule = nullptr;
    em->callLogOn = 0;
}

void WriteModuleLine(ErrManager* em, const char* name) {
    // This is the case for the first outermost operation: its Enter at depth 0 comes before the
    // file is opened, and its name appears later through startModule.
    if (em->callLog == nullptr) return;
    std::fprintf(em->callLog, "\n");
    std::fprintf(em->callLog, "<MODULE name=\"%s\" ErrProcess=\"%d\" callPoint=\"%d\" />", name,
                 em->errorLevel > 0 ? 1 : 0, em->callDepth);
    Flush(em);
}

std::int32_t SetErrorFile(ErrManager* em, const char* path) {
    // Switched off first, so a null path or a file that cannot be created leaves it off.
    em->errorFileOn = 0;
    if (path != nullptr) {
        CopyCut(em->errorFilePath, sizeof em->errorFilePath, path);
        if (std::FILE* f = std::fopen(em->errorFilePath, "w")) {
            char date[kEngineDateTimeSize];
            FormatEngineDateTime(date);
            std::fprintf(f, "DateTime:%s\n", date);
            std::fclose(f);
            em->errorFileOn = 1;
        }
    }
    return em->errorFileOn;
}

std::int32_t SetCallLog(ErrManager* em, const char* path) {
    // Ends the old log while its file is still open; a null path then leaves logging off.
    CloseCallLog(em);
    if (path != nullptr) {
        CopyCut(em->callLogPath, sizeof em->callLogPath, path);
        em->callLogOn = 1;
    }
    return em->callLogOn;
}

// Outside clean-up a new operation starts without an error, so a caller must call
// BeginErrorProcessing before it releases anything, or the release would drop the error. During
// clean-up the level rises instead and the error stays: from 1, a nested Enter makes it 2 and its
// Leave brings it back to 1.
void Enter(ErrManager* em, const char* name) {
    if (em->errorLevel > 0) {
        ++em->errorLevel;
    } else {
        em->current = nullptr;
        em->errorLevel = 0;
    }
    if (em->callLogOn == 0) return;
    if (em->callDepth == 0) {
        // Only the pointer is kept, so the name must stay valid for as long as the log may use it.
        em->startModule = name;
        WriteModuleLine(em, name);
    } else if (em->callDepth == 1) {
        // Each operation that the outermost one calls starts the file anew.
        if (em->callLog != nullptr) std::fclose(em->callLog);
        em->callLog = nullptr;
        OpenCallLog(em);
        if (em->callLog != nullptr) {
            std::fprintf(em->callLog, "\n<STARTMODULE name=\"%s\">", em->startModule);
            WriteModuleLine(em, name);
        }
    } else {
        WriteModuleLine(em, name);
    }
    ++em->callDepth;
}

ErrInfo* SetError(ErrManager* em, std::uint32_t id, const std::uint32_t* ids,
                  const char* const* messages, const char* name, const char* file,
                  std::int32_t line) {
    if (id == 0) {
        em->current = nullptr;
        return nullptr;
    }
    // There is one record per manager, so a later error overwrites the earlier one, and pointers
    // returned before then show the new contents.
    ErrInfo* e = em->record;
    em->current = e;
    e->message[0] = '\0';
    if (ids != nullptr && messages != nullptr) {
        // ids[0] is the number of ids, and messages[i] belongs to ids[1 + i]. With ids {2, 10,
        // 20}, id 20 matches at i = 1 and takes messages[1]; an unlisted id leaves the message
        // empty.
        for (std::uint32_t i = 0; i < ids[0]; ++i) {
            if (ids[1 + i] == id) {
                CopyCut(e->message, sizeof e->message, messages[i]);
                break;
            }
        }
    }
    CopyCut(e->file, sizeof e->file, file);
    CopyCut(e->function, sizeof e->function, name);
    e->id = id;
    e->line = line;
    e->manager = em;
    em->locationRecorded = 1;
    return e;
}

// Needs a current error and an open log; Leave checks both before the call.
void WriteErrorElement(ErrManager* em, const char* name, const char* file, long line) {
    const ErrInfo* e = em->current;
    std::FILE* f = em->callLog;
    std::fprintf(f, "\n");
    std::fprintf(f, "<ERROR\n");
    std::fprintf(f, "ErrManagerID=\"%lu\"\n", static_cast<unsigned long>(em->moduleNumber));
    std::fprintf(f, "moduleName=\"%s\"\n", name);
    std::fprintf(f, "ErrId=\"%lu\"\n", static_cast<unsigned long>(e->id));
    std::fprintf(f, "ErrMessage=\"%s\"\n", e->message);
    std::fprintf(f, "FilePath=\"%s\"\n", file);
    std::fprintf(f, "FileLine=\"%ld\"/>", line);
    Flush(em);
}

void AppendErrorBlock(ErrManager* em, const char* name, const char* file, long line) {
    // Opened and closed for each block, so no handle is held between failures and earlier blocks
    // are kept.
    std::FILE* f = std::fopen(em->errorFilePath, "a");
    if (f == nullptr) return;
    static const char kStars[] =
        "************************************************************************\n";
    // 72 stars, the newline and the terminating NUL.
    static_assert(sizeof kStars == 72 + 2);
    const ErrInfo* e = em->current;
    std::fputs(kStars, f);
    std::fprintf(f, "Err ManagerID:%lu\n", static_cast<unsigned long>(em->moduleNumber));
    std::fprintf(f, "[%s]\n", name);
    std::fprintf(f, "ErrId = %lu\n", static_cast<unsigned long>(e->id));
    std::fprintf(f, "Message = %s\n", e->message);
    std::fprintf(f, "File Line = %s(%ld)\n", file, line);
    std::fputs(kStars, f);
    std::fclose(f);
}

// Reports only at level 1 or below, so operations called during clean-up add no entries. The first
// Leave after SetError uses the recorded place and clears the flag; a caller that leaves later
// with the same error reports the file and line it passes itself.
ErrInfo* Leave(ErrManager* em, const char* name, const char* file, std::int32_t line) {
    if (em->current == nullptr) {
        if (em->callLogOn != 0) --em->callDepth;
        return nullptr;
    }
    // The place SetError gave, unless a call made during clean-up has left since.
    const bool recorded = em->locationRecorded != 0;
    const char* where = recorded ? em->current->file : (file != nullptr ? file : "");
    const long at = recorded ? em->current->line : line;
    if (em->callLogOn != 0) {
        --em->callDepth;
        if (em->callLog != nullptr && em->errorLevel <= 1) WriteErrorElement(em, name, where, at);
    }
    if (em->errorLevel <= 1 && em->errorFileOn != 0) AppendErrorBlock(em, name, where, at);
    // Undoes the step of Enter during clean-up, or the 1 from BeginErrorProcessing, so that the
    // caller is back at 0 and must begin its own error processing.
    --em->errorLevel;
    em->locationRecorded = 0;
    return em->current;
}

void BeginErrorProcessing(ErrManager* em) {
    em->errorLevel = 1;
}

}  // namespace

ErrManager* CreateErrManager(std::uint32_t moduleNumber) {
    if (moduleNumber == 0 && g_defaultManager != nullptr) return g_defaultManager;
    // Zeroed memory is the starting state: no current error, both files off, level and depth 0.
    auto* em = static_cast<ErrManager*>(std::calloc(1, sizeof(ErrManager)));
    if (em == nullptr) return nullptr;
    em->record = static_cast<ErrInfo*>(std::calloc(1, sizeof(ErrInfo)));
    if (em->record == nullptr) {
        std::free(em);
        return nullptr;
    }
    em->SetErrorFile = SetErrorFile;
    em->SetCallLog = SetCallLog;
    em->Enter = Enter;
    em->SetError = SetError;
    em->Leave = Leave;
    em->BeginErrorProcessing = BeginErrorProcessing;
    em->moduleNumber = moduleNumber;
    if (moduleNumber == 0) g_defaultManager = em;
    return em;
}

void DeleteErrManager(ErrManager* em) {
    if (em == nullptr) return;
    // The default manager is shared without a count of its users, so this ends it for all of them;
    // the next request for module 0 makes a new one.
    if (em->moduleNumber == 0) g_defaultManager = nullptr;
    CloseCallLog(em);
    std::free(em->record);
    std::free(em);
}

}  // namespace irisweep
