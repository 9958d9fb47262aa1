/*
 * Creates and destroys the four reader and writer objects, which answer their kind number and do
 * no file work here. Each public new function goes through NewStandIn, which allocates the object,
 * prepares its interface section and registers Destroy for its type. Destroy leads back to the
 * public delete function, so both ways of deleting end in DeleteStandIn.
 */
#include "iFace_FileStandIns.h"

namespace irisweep {

namespace {

constexpr const char* kFile = IFACE_ENGINE_SOURCE("iFace_FileStandIns.cpp");

// Makes a separate plain function for each number, because the GetKind slot holds a function
// pointer and has no place to store the value.
template <std::uint32_t kind>
std::uint32_t Kind() {
    return kind;
}

// Declared here because NewStandIn takes its address. The specialisations below must stay ahead of
// the new functions, whose calls instantiate it.
template <class T>
void Destroy(iFace_IObject* object);

// One object of class T (header and one section) with only its GetKind slot filled.
template <class T, std::uint32_t kind>
T* NewStandIn(const EngineEnv* env, const char* constructor, const char* className) {
    EngineOp op(env->errManager, constructor, kFile);
    auto* self = NewEngineObject<T>(env, op, ObjectClass{className, 1, Destroy<T>}, __LINE__);
    if (self != nullptr) {
        // Chosen at compile time by whether T has a member called reader; any other type must have
        // one called writer.
        if constexpr (requires { self->reader; }) {
            InitReaderSection(&self->reader);
            self->reader.GetKind = Kind<kind>;
        } else {
            InitWriterSection(&self->writer);
            self->writer.GetKind = Kind<kind>;
        }
    }
    // Also reached when the allocation gave null, so the operation is finished on both paths.
    op.finish(__LINE__);
    return self;
}

template <class T>
void DeleteStandIn(T* self, const char* destructor) {
    // The cast relies on the iFace_IObject being the first member of T, as it is in all four
    // structs.
    FreeObjectBlock(reinterpret_cast<iFace_IObject*>(self), destructor, kFile);
}

template <>
void Destroy<iFace_CBMPReader>(iFace_IObject* o) {
    delete_iFace_CBMPReader(reinterpret_cast<iFace_CBMPReader*>(o));
}
template <>
void Destroy<iFace_CExifJpegReader>(iFace_IObject* o) {
    delete_iFace_CExifJpegReader(reinterpret_cast<iFace_CExifJpegReader*>(o));
}
template <>
void Destroy<iFace_CBMPWriter>(iFace_IObject* o) {
    delete_iFace_CBMPWriter(reinterpret_cast<iFace_CBMPWriter*>(o));
}
template <>
void Destroy<iFace_CExifJpegWriter>(iFace_IObject* o) {
    delete_iFace_CExifJpegWriter(reinterpret_cast<iFace_CExifJpegWriter*>(o));
}

}  // namespace

iFace_CBMPReader* new_iFace_CBMPReader(const EngineEnv* env) {
    return NewStandIn<iFace_CBMPReader, kKindBMPReader>(env, "new_iFace_CBMPReader",
                                                        "iFace_CBMPReader");
}
void delete_iFace_CBMPReader(iFace_CBMPReader* reader) {
    DeleteStandIn(reader, "delete_iFace_CBMPReader");
}
iFace_CExifJpegReader* new_iFace_CExifJpegReader(const EngineEnv* env) {
    return NewStandIn<iFace_CExifJpegReader, kKindExifJpegReader>(env, "new_iFace_CExifJpegReader",
                                                                  "iFace_CExifJpegReader");
}
void delete_iFace_CExifJpegReader(iFace_CExifJpegReader* reader) {
    DeleteStandIn(reader, "delete_iFace_CExifJpegReader");
}
iFace_CBMPWriter* new_iFace_CBMPWriter(const EngineEnv* env) {
    return NewStandIn<iFace_CBMPWriter, kKindBMPWriter>(env, "new_iFace_CBMPWriter",
                                                        "iFace_CBMPWriter");
}
void delete_iFace_CBMPWriter(iFace_CBMPWriter* writer) {
    DeleteStandIn(writer, "delete_iFace_CBMPWriter");
}
iFace_CExifJpegWriter* new_iFace_CExifJpegWriter(const EngineEnv* env) {
    return NewStandIn<iFace_CExifJpegWriter, kKindExifJpegWriter>(env, "new_iFace_CExifJpegWriter",
                                                                  "iFace_CExifJpegWriter");
}
void delete_iFace_CExifJpegWriter(iFace_CExifJpegWriter* writer) {
    DeleteStandIn(writer, "delete_iFace_CExifJpegWriter");
}

}  // namespace irisweep
