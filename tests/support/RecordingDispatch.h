#pragma once
// Automation doubles: objects that record every invocation (object, dispatch id, kind, typed
// arguments) into one call log, answer from a table and fail where a test tells them to, registered
// under the real ProgIDs for the life of a RecordingProvider. Writers' call logs are compared with
// golden lists of lines such as `session 0x14 method (BSTR "a.msg", BOOL TRUE)`.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <QString>

#include "Automation.h"

namespace testsupport {

inline std::string DescribeArgument(const VARIANT& v);

class CallLog {
public:
    void Add(std::string line)
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(std::move(line));
    }
    std::vector<std::string> Lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_lines.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

class RecordingObject : public IDispatch {
public:
    RecordingObject(std::shared_ptr<CallLog> log, std::string name) : m_log(std::move(log)), m_name(std::move(name)) {}

    const std::string& Name() const { return m_name; }
    // What (id, kind) answers; unanswered calls give an empty result.
    void Answer(DISPID id, WORD kind, VARIANT value) { m_answers[{id, kind}] = std::move(value); }
    // A child object named `name` answers (id, kind); returned for further set-up.
    RecordingObject& AnswerObject(DISPID id, WORD kind, std::string name)
    {
        DispatchRef child = MakeDispatch<RecordingObject>(m_log, std::move(name));
        auto* raw = static_cast<RecordingObject*>(child.get());
        m_answers[{id, kind}] = VARIANT::Dispatch(raw);
        return *raw;
    }
    // (id, kind) raises the object's error with `sc`.
    void Fail(DISPID id, WORD kind, SCODE sc = E_FAIL) { m_failures[{id, kind}] = sc; }

    // How a call's line in the log begins: "message 0x6 method (", then the arguments and ")".
    static std::string CallHead(const std::string& name, DISPID id, WORD kind)
    {
        return name + " 0x" + QString::number(static_cast<uint32_t>(id), 16).toUpper().toStdString() +
               (kind == DISPATCH_METHOD ? " method (" : kind == DISPATCH_PROPERTYGET ? " get (" : " put (");
    }

    void Invoke(DISPID id, WORD kind, std::span<const VARIANT> args, VARIANT& result) override
    {
        std::string line = CallHead(m_name, id, kind);
        for (size_t i = 0; i < args.size(); ++i)
            line += (i ? ", " : "") + DescribeArgument(args[i]);
        line += ")";
        m_log->Add(line);
        if (auto f = m_failures.find({id, kind}); f != m_failures.end())
            ThrowDispatchError(f->second, CString::FromUtf8("injected failure: " + line));
        if (auto a = m_answers.find({id, kind}); a != m_answers.end())
            result = a->second;
    }

private:
    std::shared_ptr<CallLog> m_log;
    std::string m_name;
    std::map<std::pair<DISPID, WORD>, VARIANT> m_answers;
    std::map<std::pair<DISPID, WORD>, SCODE> m_failures;
};

inline std::string DescribeArgument(const VARIANT& v)
{
    const std::string type = VariantTypeName(v).ToUtf8();
    switch (v.vt) {
    case VT_I2:
    case VT_I4: return type + " " + std::to_string(v.lVal);
    case VT_BOOL: return v.lVal ? "BOOL TRUE" : "BOOL FALSE";
    case VT_R8:
    case VT_DATE: return type + " " + QString::number(v.dblVal, 'g', 15).toStdString();
    case VT_BSTR: return "BSTR \"" + v.bstrVal.ToUtf8() + "\"";
    case VT_DISPATCH: {
        auto* r = dynamic_cast<RecordingObject*>(v.pdispVal.get());
        return "DISPATCH " + (r ? r->Name() : std::string(v.pdispVal ? "object" : "null"));
    }
    case VT_ARRAY | VT_UI1: return type + " [" + std::to_string(v.bytes.size()) + " bytes]";
    case VT_ARRAY | VT_VARIANT: {
        std::string s = type + " [";
        for (size_t i = 0; i < v.elements.size(); ++i)
            s += (i ? ", " : "") + DescribeArgument(v.elements[i]);
        return s + "]";
    }
    default: return type;
    }
}

// Registers recording objects under `progIds` while it lives (the root object of each ProgID is
// named by the caller); a ProgID marked unavailable cannot be created.
class RecordingProvider {
public:
    RecordingProvider() = default;
    RecordingProvider(const RecordingProvider&) = delete;
    RecordingProvider& operator=(const RecordingProvider&) = delete;
    ~RecordingProvider()
    {
        for (const auto& [progId, setup] : m_setups)
            RegisterDispatchFactory(CString::FromUtf8(progId), nullptr);
    }

    // Each object made for `progId` is named `name` and set up by `setup`.
    void Provide(const std::string& progId, std::string name, std::function<void(RecordingObject&)> setup = {})
    {
        m_setups[progId] = setup;
        RegisterDispatchFactory(CString::FromUtf8(progId), [this, name, setup]() {
            DispatchRef object = MakeDispatch<RecordingObject>(log, name);
            if (setup)
                setup(static_cast<RecordingObject&>(*object.get()));
            return object;
        });
    }
    // `progId` is not registered (its creation fails).
    void Unavailable(const std::string& progId)
    {
        m_setups[progId] = {};
        RegisterDispatchFactory(CString::FromUtf8(progId), nullptr);
    }

    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();

private:
    std::map<std::string, std::function<void(RecordingObject&)>> m_setups;
};

} // namespace testsupport
