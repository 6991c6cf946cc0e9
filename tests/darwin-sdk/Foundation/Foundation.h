// Declarations for the compile check of the macOS files, written from Apple's
// public documentation: only what Ventara's macOS files use, with the
// documented signatures. A real Mac build uses the macOS SDK instead.
#pragma once

#pragma clang assume_nonnull begin

// objc.h: a boolean and the null object of a 64-bit ARM Mac.
typedef bool BOOL;
#define YES true
#define NO false
#define nil nullptr

// NSObjCRuntime.h, CGBase.h
typedef long NSInteger;
typedef double CGFloat;

// CGGeometry.h, NSGeometry.h: on a 64-bit Mac NSRect is CGRect.
struct CGPoint {
    CGFloat x;
    CGFloat y;
};
struct CGSize {
    CGFloat width;
    CGFloat height;
};
struct CGRect {
    CGPoint origin;
    CGSize size;
};
typedef struct CGPoint CGPoint;
typedef struct CGSize CGSize;
typedef struct CGRect CGRect;
typedef CGRect NSRect;

static inline NSRect NSMakeRect(CGFloat x, CGFloat y, CGFloat w, CGFloat h) {
    NSRect r;
    r.origin.x = x;
    r.origin.y = y;
    r.size.width = w;
    r.size.height = h;
    return r;
}

// The root class.
__attribute__((objc_root_class))
@interface NSObject
+ (instancetype)alloc;
- (instancetype)init;
@end

@interface NSString : NSObject
+ (nullable instancetype)stringWithUTF8String:(const char*)nullTerminatedCString;
@end

@interface NSArray<__covariant ObjectType> : NSObject
@property(nullable, nonatomic, readonly) ObjectType firstObject;
@end

#pragma clang assume_nonnull end
