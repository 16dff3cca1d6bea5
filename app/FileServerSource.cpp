#include "FileServerSource.h"

#include "CFileServer.h"
#include "RequestedFile.h"

int FileServerSource::GetFilesSent() const { return TheFileServer().GetFilesSent(); }
int FileServerSource::GetBytesSent() const { return TheFileServer().GetBytesSent(); }
void FileServerSource::ResetFilesSent() { TheFileServer().ResetFilesSent(); }
void FileServerSource::ResetBytesSent() { TheFileServer().ResetBytesSent(); }
QString FileServerSource::GetRequestedFile() const { return ::GetRequestedFile(); }
void FileServerSource::ClearRequestedFile() { SetRequestedFile(QString()); }
