#pragma once
// The libgit2 handle types the git-bridge methods of the repository take,
// declared here so the repository header does not pull in libgit2.

struct git_repository;
struct git_tree;
