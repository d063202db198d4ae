/*
 * Runs one 7-Zip operation per call and turns the exceptions it meets into a TArchiveResult, so
 * that callers read a status instead of catching. Each method gives Attempt two lambdas, one that
 * makes the archive object and one that sets it up and uses it. That object lasts for the one
 * call, and the level and password are only read, so nothing passes from one operation to the
 * next. The settings come before the last call of the second lambda, which is the one that starts
 * the work.
 */
#include "ArchiveWriter.h"

#include "SevenZip.h"

#include <optional>

namespace {

// The archive object is made first: failing there means there is no 7-Zip to ask at all.
template <class A, class Make, class Use> TArchiveResult Attempt(Make&& make, Use&& use) {
    TArchiveResult r;
    // Held outside both try blocks: an error while making the object gives Unavailable, an error
    // while using it gives Failed, and the object outlives the first block.
    std::optional<A> archive;
    try {
        archive.emplace(make());
    } catch (const E7zError& e) {
        r.Status = TArchiveResult::TStatus::Unavailable;
        r.Words = e.Message();
        return r;
    } catch (const std::exception& e) {
        r.Status = TArchiveResult::TStatus::Unavailable;
        r.Words = QString::fromLocal8Bit(e.what());
        return r;
    }
    try {
        use(*archive);
        // Reached only when use returned without raising; the words then stay empty.
        r.Status = TArchiveResult::TStatus::Done;
    } catch (const Exception& e) {
        r.Status = TArchiveResult::TStatus::Failed;
        r.Words = e.Message();
    } catch (const std::exception& e) {
        // Also on the archive job's own thread, where an escaping error would end the program.
        r.Status = TArchiveResult::TStatus::Failed;
        r.Words = QString::fromLocal8Bit(e.what());
    }
    return r;
}

} // namespace

TArchiveResult TArchiveWriter::Write(const QStringList& files, const QString& archive,
                                     const std::atomic<bool>* cancel, const std::atomic<bool>* hurry) const {
    return Attempt<I7zOutArchive>([] { return I7zOutArchive(CLSID_CFormat7z); },
                                  [&](I7zOutArchive& out) {
                                      for (const QString& file : files)
                                          out.AddFile(file);
                                      // Tests whether a level was given, not its value: 0 is
                                      // passed on as -mx=0, while no level leaves the switch out.
                                      if (FLevel)
                                          out.SetCompressionLevel(*FLevel);
                                      out.SetCancel(cancel);
                                      out.SetHurry(hurry);
                                      out.SetPassword(FPassword);
                                      out.SaveToFile(archive);
                                  });
}

TArchiveResult TArchiveWriter::Test(const QString& archive, const std::atomic<bool>* cancel,
                                    const std::atomic<bool>* hurry) const {
    return Attempt<I7zInArchive>([] { return I7zInArchive(CLSID_CFormat7z); },
                                 [&](I7zInArchive& in) {
                                     // Only checks that the file exists and keeps its absolute
                                     // path; 7-Zip first reads it in Test below. A missing archive
                                     // is therefore Failed, not Unavailable.
                                     in.OpenFile(archive);
                                     in.SetCancel(cancel);
                                     in.SetHurry(hurry);
                                     in.SetPassword(FPassword);
                                     in.Test();
                                 });
}

TArchiveResult TArchiveWriter::Extract(const QString& archive, const QStringList& items,
                                       const QString& folder, const std::atomic<bool>* cancel) const {
    return Attempt<I7zInArchive>([] { return I7zInArchive(CLSID_CFormat7z); },
                                 [&](I7zInArchive& in) {
                                     in.OpenFile(archive);
                                     in.SetPassword(FPassword);
                                     // The cancel flag goes with the call here, and there is no
                                     // hurry flag, so an extraction does not run at the lowest
                                     // priority.
                                     in.ExtractItems(items, folder, cancel);
                                 });
}

TArchiveResult TArchiveWriter::List(const QString& archive, TArchiveItems& items) const {
    return Attempt<I7zInArchive>([] { return I7zInArchive(CLSID_CFormat7z); },
                                 [&](I7zInArchive& in) {
                                     in.OpenFile(archive);
                                     in.SetPassword(FPassword);
                                     // ItemNames appends to Plain, so names from an earlier
                                     // listing would remain without this reset. It comes after
                                     // OpenFile: when the archive is not found, the caller's items
                                     // are left as they were.
                                     items = {};
                                     items.Names = in.ItemNames(&items.Plain);
                                 });
}
