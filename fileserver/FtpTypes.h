#pragma once

// Small value types shared by the file server's classes.

// Login and transfer state of one control connection.
enum SessionState {
    StateIdle = 0,
    StateLoggedOut = 1,
    StateSendingList = 2,
    StateReceivingFile = 3,
    StateSendingFile = 4,
};

// The operation whose right a path lookup tests.
enum AccessOp {
    AccessDownload = 1,
    AccessUpload = 2,
    AccessRename = 3,
    AccessDelete = 4,
    AccessCreateDir = 5,
    AccessList = 6,
};

// Result of a path lookup.
enum PathResult {
    PathOk = 0,
    PathFileNotFound = 2,
    PathNotFound = 3,
    PathAccessDenied = 5,
};

// Kinds of notice a session sends to the server (first parameter).
enum NoticeKind {
    NoticeBytesSent = 0,
    NoticeBytesReceived = 1,
    NoticeStatus = 2,
};

// Status codes carried by a NoticeStatus notice.
enum NoticeStatusCode {
    NoticeDownloadDone = 2,
    NoticeUploadDone = 3,
    NoticeDownloadFailed = 4,
    NoticeUploadFailed = 5,
};

// Requests a session's own thread acts on (the close request and the end of the session).
enum ThreadRequest {
    RequestCloseData = 0,
    RequestEndSession = 1,
};
